// A flush waits for exactly what was written: each file's data once, each
// folder it filled once (up to the root), and it tells the first failure in
// the order written, by the name below the root.
#include "common/disk_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Notes every wait by the path below `root` ("." for the root itself) and
// fails the waits for the names in `failing`; the wait for `slow` takes a
// while first, so that later names fail before it does.
class WaitLog final : public FileSystemCalls {
public:
    WaitLog(fs::path root, std::set<std::string> failing, std::string slow = {})
        : root_(std::move(root)), failing_(std::move(failing)), slow_(std::move(slow)) {}

    int fdatasync(int fd) const override { return note(fd, files_); }
    int fsync(int fd) const override { return note(fd, folders_); }
    int sync_file_range(int fd, std::int64_t, std::int64_t, unsigned) const override { return note(fd, started_); }

    std::multiset<std::string> files() const { return locked(files_); }
    std::multiset<std::string> folders() const { return locked(folders_); }
    std::multiset<std::string> started() const { return locked(started_); }

private:
    int note(int fd, std::multiset<std::string>& into) const {
        std::string target(4096, '\0');
        const ssize_t got = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
        target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        const std::string name = fs::path(target).lexically_relative(root_).generic_string();
        if (name == slow_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::lock_guard lock(mutex_);
        into.insert(name);
        if (!failing_.contains(name)) return 0;
        errno = EIO;
        return -1;
    }
    std::multiset<std::string> locked(const std::multiset<std::string>& set) const {
        const std::lock_guard lock(mutex_);
        return set;
    }

    fs::path root_;
    std::set<std::string> failing_;
    std::string slow_;
    mutable std::mutex mutex_;
    mutable std::multiset<std::string> files_, folders_, started_;
};

class DiskFlushTest : public ::testing::Test {
protected:
    // root/a/b/one, root/a/two, root/three, the empty folder root/c/d and a
    // link root/a/link.
    void write_tree(DiskFlush& flush) {
        for (const char* name : {"a/b/one", "a/two", "three"}) {
            test::write_file(root / name, name);
            flush.file_written(root / name);
        }
        fs::create_directories(root / "c/d");
        flush.folder_written(root / "c/d");
        fs::create_symlink("two", root / "a/link");
        flush.entry_written(root / "a/link");
    }

    test::TempDir temp;
    fs::path root = temp / "staging";
};

TEST_F(DiskFlushTest, WaitsForEveryFileOnceAndEveryFolderThatGainedAnEntry) {
    fs::create_directories(root);
    const WaitLog calls(fs::canonical(root), {});
    DiskFlush flush(root, calls);
    write_tree(flush);

    ASSERT_EQ(test::error_of(flush.wait()), "");

    EXPECT_EQ(calls.files(), (std::multiset<std::string>{"a/b/one", "a/two", "three"}));
    EXPECT_EQ(calls.started(), calls.files());
    EXPECT_EQ(calls.folders(), (std::multiset<std::string>{".", "a", "a/b", "c", "c/d"}));
}

TEST_F(DiskFlushTest, AFileALaterEntryReplacedOrRemovedIsPassedOver) {
    fs::create_directories(root);
    const WaitLog calls(fs::canonical(root), {});
    DiskFlush flush(root, calls);
    write_tree(flush);
    fs::remove(root / "three");
    fs::remove(root / "a/b/one");
    fs::create_symlink("two", root / "a/b/one");

    ASSERT_EQ(test::error_of(flush.wait()), "");

    EXPECT_EQ(calls.files(), (std::multiset<std::string>{"a/two"}));
}

TEST_F(DiskFlushTest, TheFirstFailureInTheOrderWrittenIsToldByItsNameBelowTheRoot) {
    fs::create_directories(root);
    // More files than the wait has threads, and the first failure in the
    // order written is the last one to come.
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        std::string name = "f";  // appended, not added up: GCC 12 warns falsely about "f" + std::string
        name += std::to_string(1000 + i);
        names.push_back(name);
    }
    struct Case {
        std::set<std::string> failing;
        std::string error;  // after the root, where it names the root
    };
    for (const Case& c : {Case{{"f1250", "f1170", "f1290"}, "f1170: Input/output error"},
                          Case{{"."}, ": Input/output error"}}) {
        const WaitLog calls(fs::canonical(root), c.failing, "f1170");
        DiskFlush flush(root, calls);
        for (const std::string& name : names) {
            test::write_file(root / name, name);
            flush.file_written(root / name);
        }
        const std::string expected = c.error.starts_with(":") ? root.string() + c.error : c.error;
        EXPECT_EQ(test::error_of(flush.wait()), expected);
    }
}

}  // namespace
}  // namespace vdk
