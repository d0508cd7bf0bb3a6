#include "flow/file_lock.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "support/files.hpp"
#include "support/in_child.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// util-linux's flock(1) in another process: whether it can take the lock now.
bool free_for_another_process(const fs::path& file) {
    test::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    return test::run_process({"/usr/bin/flock", "--nonblock", "--conflict-exit-code", "7", file.string(), "/bin/true"},
                             options)
               .exit_code == 0;
}

TEST(FileLock, OneHolderAtATimeUntilTheHolderGoes) {
    TempDir temp;
    const fs::path file = temp / "launcher.lock";
    std::optional<FileLock> first(*FileLock::open(file));
    ASSERT_EQ(first->try_lock(), true);
    EXPECT_TRUE(fs::is_regular_file(file)) << "created when missing";

    auto second = FileLock::open(file);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->try_lock(), false);
    EXPECT_FALSE(free_for_another_process(file));

    first.reset();
    EXPECT_EQ(second->try_lock(), true);
}

TEST(FileLock, AnExecutedImageDoesNotInheritTheLock) {
    TempDir temp;
    const fs::path file = temp / "launcher.lock";
    // The child holds the lock and replaces itself by flock(1) asking for the
    // same lock: only a descriptor closed on exec lets that succeed.
    const int status = test::run_in_child([&file] {
        auto lock = FileLock::open(file);
        if (!lock || lock->try_lock() != true) return 90;
        const std::string path = file.string();
        ::execl("/usr/bin/flock", "flock", "--nonblock", "--conflict-exit-code", "7", path.c_str(), "/bin/true",
                static_cast<char*>(nullptr));
        return 91;
    });
    EXPECT_EQ(status, 0);
}

// A read-only install root still keeps two launchers apart when the lock
// file is there already; without one there is nothing to lock.
TEST(FileLock, OnAReadOnlyFileSystemAnExistingLockFileIsStillLocked) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    TempDir temp;
    const fs::path disk = temp / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    test::write_file(disk / "launcher.lock", "");
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    auto lock = FileLock::open(disk / "launcher.lock");
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(lock->try_lock(), true);
    EXPECT_FALSE(free_for_another_process(disk / "launcher.lock"));

    auto missing = FileLock::open(disk / "other.lock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Read-only file system");
}

// A link, a FIFO or a second name planted at the lock's name would keep two
// launchers from meeting on one file: it is replaced, and the lock is taken.
TEST(FileLock, AnOddFileAtTheNameIsReplacedAndTheLockTaken) {
    TempDir temp;
    const fs::path victim = temp / "victim";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a link to another file", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
        {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(temp / "not-there", at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a second name of another file", [&](const fs::path& at) { fs::create_hard_link(victim, at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(victim, "victim");
        const fs::path file = temp / "launcher.lock";
        fs::remove(file);
        c.plant(file);

        auto lock = FileLock::open(file);
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_EQ(lock->try_lock(), true);

        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_FALSE(free_for_another_process(file));
        auto second = FileLock::open(file);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->try_lock(), false) << "both meet on the same file";
        EXPECT_EQ(test::read_file(victim), "victim");
        EXPECT_FALSE(fs::exists(temp / "not-there"));
    }
}

TEST(FileLock, AFolderOrAMissingFolderIsRefused) {
    TempDir temp;
    fs::create_directories(temp / "folder");
    struct Case {
        const char* name;
        const char* error;
    };
    for (const Case& c :
         {Case{"folder", "Is a directory"}, Case{"missing/launcher.lock", "No such file or directory"}}) {
        auto lock = FileLock::open(temp / c.name);
        ASSERT_FALSE(lock) << c.name;
        EXPECT_EQ(lock.error(), c.error) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(temp / "folder"));
}

// Another launcher replaced the file between this one's open and its lock:
// the lock is taken on the file the name leads to now, where the others meet.
TEST(FileLock, AFileReplacedBeforeItIsLockedIsOpenedAgain) {
    TempDir temp;
    const fs::path file = temp / "launcher.lock";
    auto lock = FileLock::open(file);
    ASSERT_TRUE(lock) << lock.error();
    test::write_file(temp / "newer", "");
    fs::rename(temp / "newer", file);

    EXPECT_EQ(lock->try_lock(), true);

    EXPECT_FALSE(free_for_another_process(file));
}

}  // namespace
}  // namespace vdk
