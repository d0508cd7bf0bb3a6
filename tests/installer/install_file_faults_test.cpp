// Moving a downloaded file into place when the file system lets one call
// down: across file systems it is copied, a copy that fails keeps its
// "Cannot copy" message, and whatever fails the destination holds the whole
// previous file or the whole new one with nothing left beside it.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/install.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::Call;
using test::Fault;

enum class Holds { Previous, New };

struct MoveFaultCase {
    const char* name;
    std::vector<Fault> faults;
    const char* error;  // after "Cannot copy <source> to <destination>: "; empty: installed
    Holds holds;
    bool download_kept;
};

class InstallFileFault : public ::testing::TestWithParam<MoveFaultCase> {
protected:
    void SetUp() override {
        test::write_file(source, "backend v2");
        fs::permissions(source, fs::perms(0750));
        test::write_file(destination, "backend v1");
        fs::permissions(destination, fs::perms(0644));
    }
    test::TempDir temp;
    fs::path source = temp / "temp" / "download.jar";
    fs::path root = temp / "install";
    fs::path destination = root / "java" / "backend.jar";
};

TEST_P(InstallFileFault, LeavesOneWholeFileAndNothingBesideIt) {
    const MoveFaultCase& row = GetParam();
    const test::FaultyCalls calls(row.faults);

    const auto installed = install_file(source, destination, root, calls);

    EXPECT_EQ(calls.injected(), static_cast<int>(row.faults.size()));
    const std::string expected_error =
        *row.error == '\0' ? "" : "Cannot copy " + source.string() + " to " + destination.string() + ": " + row.error;
    EXPECT_EQ(installed ? std::string() : installed.error(), expected_error);
    const bool is_new = row.holds == Holds::New;
    EXPECT_EQ(test::read_file(destination), is_new ? "backend v2" : "backend v1");
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms(is_new ? 0750 : 0644));
    EXPECT_EQ(test::names_in(destination.parent_path()), std::vector<std::string>{"backend.jar"});
    EXPECT_EQ(fs::exists(source), row.download_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InstallFileFault,
    ::testing::Values(
        MoveFaultCase{"AnotherFileSystemIsCopied", {{Call::Rename, EXDEV}}, "", Holds::New, false},
        MoveFaultCase{"AnotherFileSystemAndAnInterruptedWrite",
                      {{Call::Rename, EXDEV}, {Call::Write, EINTR}},
                      "",
                      Holds::New,
                      false},
        MoveFaultCase{"AnotherFileSystemThatIsFull",
                      {{Call::Rename, EXDEV}, {Call::Write, ENOSPC}},
                      "No space left on device",
                      Holds::Previous,
                      true},
        // The download is flushed first, then the copy.
        MoveFaultCase{"AnotherFileSystemAndTheCopyNotFlushed",
                      {{Call::Rename, EXDEV}, {Call::Fsync, EIO, 2}},
                      "Input/output error",
                      Holds::Previous,
                      true},
        MoveFaultCase{"AnotherFileSystemAndTheCopyNotRenamed",
                      {{Call::Rename, EXDEV, 1}, {Call::Rename, EROFS, 2}},
                      "Read-only file system",
                      Holds::Previous,
                      true},
        MoveFaultCase{"DownloadNotFlushed", {{Call::Fsync, EIO}}, "Input/output error", Holds::Previous, true},
        MoveFaultCase{"RenameRefused", {{Call::Rename, EACCES}}, "Permission denied", Holds::Previous, true},
        // Renamed but not flushed: in place, yet not reported as installed.
        MoveFaultCase{"FolderNotFlushed", {{Call::Fsync, EIO, 2}}, "Input/output error", Holds::New, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdk
