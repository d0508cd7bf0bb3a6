// Putting a component in place when the file system lets one call down.
// An archive's folder is swapped in: without an exchange that takes two
// renames, a failure between them is undone, and a failed flush is reported.
// A single file is moved: across file systems it is copied, and a failed
// copy keeps its "Cannot copy" message. Whatever fails, the target holds the
// whole previous release or the whole new one, and nothing is left beside it.
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::Call;
using test::error_of;
using test::Fault;

enum class Holds { Previous, New };

struct SwapFaultCase {
    const char* name;
    std::vector<Fault> faults;
    const char* error;  // after "<prefix> <component folder>: "; empty: installed
    const char* prefix = "Cannot remove";
    Holds holds = Holds::Previous;
    bool installed_before = true;
    friend void PrintTo(const SwapFaultCase& row, std::ostream* out) { *out << row.name; }
};

class SwapFault : public ::testing::TestWithParam<SwapFaultCase> {
protected:
    void SetUp() override {
        test::make_tar_gz(archive, "d('bin')\nf('bin/run', b'#!/bin/sh\\n', 0o755)\nf('new.txt', b'new release')");
        // What an undisturbed install leaves, to compare with.
        const fs::path reference_root = temp / "reference";
        fs::create_directories(reference_root);
        ASSERT_TRUE(install_archive(archive, reference_root / "component", reference_root));
        new_release = test::snapshot(reference_root / "component");

        fs::create_directories(root);
        if (!GetParam().installed_before) return;
        test::write_file(target / "old.txt", "previous release");
        test::write_file(target / "lib" / "old.so", "previous library");
        previous_release = test::snapshot(target);
    }

    test::TempDir temp;
    fs::path archive = temp / "component.tar.gz";
    fs::path root = temp / "install";
    fs::path target = root / "component";
    test::Tree previous_release;
    test::Tree new_release;
};

TEST_P(SwapFault, LeavesOneWholeReleaseAndNothingElse) {
    const SwapFaultCase& row = GetParam();
    const test::FaultyCalls calls(row.faults);

    const auto installed = install_archive(archive, target, root, calls);

    EXPECT_EQ(calls.injected(), static_cast<int>(row.faults.size()));
    const std::string expected_error =
        *row.error == '\0' ? "" : std::string(row.prefix) + " " + target.string() + ": " + row.error;
    EXPECT_EQ(error_of(installed), expected_error);
    EXPECT_EQ(test::snapshot(target), row.holds == Holds::New ? new_release : previous_release);
    EXPECT_EQ(test::names_in(root), std::vector<std::string>{"component"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SwapFault,
    ::testing::Values(
        SwapFaultCase{"NoExchangeOnThisFileSystem", {{Call::Renameat2, EINVAL}}, "", "", Holds::New},
        SwapFaultCase{"NoExchangeInThisKernel", {{Call::Renameat2, ENOSYS}}, "", "", Holds::New},
        SwapFaultCase{"ExchangeNotSupported", {{Call::Renameat2, EOPNOTSUPP}}, "", "", Holds::New},
        SwapFaultCase{"NoExchangeAndNothingInstalledYet", {{Call::Renameat2, ENOSYS}}, "", "", Holds::New, false},
        SwapFaultCase{"ExchangeFails", {{Call::Renameat2, EIO}}, "Input/output error"},
        SwapFaultCase{"MovingThePreviousAsideFails",
                      {{Call::Renameat2, EINVAL}, {Call::Rename, EACCES, 1}},
                      "Permission denied"},
        SwapFaultCase{"MovingTheNewInFailsAndThePreviousIsPutBack",
                      {{Call::Renameat2, EINVAL}, {Call::Rename, ENOSPC, 2}},
                      "No space left on device"},
        // The flush waits for bin/run, then new.txt, then the staging
        // folder, then bin; the swap's own flush comes third among the fsyncs.
        SwapFaultCase{"UnpackedFileNotFlushed", {{Call::Fdatasync, EIO}}, "bin/run: Input/output error",
                      "Cannot create"},
        SwapFaultCase{"UnpackedFolderNotFlushed", {{Call::Fsync, EIO, 2}}, "bin: Input/output error", "Cannot create"},
        // Write-back only starts early; the wait does the work when it cannot.
        SwapFaultCase{"WriteBackCannotStart", {{Call::SyncFileRange, EIO}}, "", "", Holds::New},
        // Swapped but not flushed: in place, yet not reported as installed.
        SwapFaultCase{"SwapNotFlushed", {{Call::Fsync, EIO, 3}}, "Input/output error", "Cannot create", Holds::New},
        SwapFaultCase{"FileCannotBeFlushedOnThisFileSystem", {{Call::Fdatasync, EINVAL}}, "", "", Holds::New},
        SwapFaultCase{"FolderCannotBeFlushedOnThisFileSystem", {{Call::Fsync, EINVAL, 3}}, "", "", Holds::New}),
    [](const auto& info) { return std::string(info.param.name); });

// The one failure that cannot be undone: the previous release, moved aside,
// cannot be moved back either. It stays whole where it is, the message says
// where, and the unpacked new release is removed.
TEST(SwapFaultWithoutWayBack, NamesWhereThePreviousReleaseWasLeft) {
    test::TempDir temp;
    const fs::path archive = temp / "component.tar.gz";
    test::make_tar_gz(archive, "f('new.txt', b'new release')");
    const fs::path root = temp / "install";
    const fs::path target = root / "component";
    test::write_file(target / "old.txt", "previous release");
    const test::Tree previous_release = test::snapshot(target);
    const test::FaultyCalls calls(
        {{Call::Renameat2, EINVAL}, {Call::Rename, ENOSPC, 2}, {Call::Rename, EROFS, 3}});

    const auto installed = install_archive(archive, target, root, calls);

    EXPECT_EQ(calls.injected(), 3);
    const std::vector<std::string> left = test::names_in(root);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".component.staging-") && left[0].ends_with("-previous")) << left[0];
    EXPECT_EQ(test::snapshot(root / left[0]), previous_release);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Cannot remove " + target.string() +
                                     ": No space left on device; the previous installation could not be put back from " +
                                     (root / left[0]).string() + ": Read-only file system");
}

struct MoveFaultCase {
    const char* name;
    std::vector<Fault> faults;
    const char* error;  // after "Cannot copy <source> to <destination>: "; empty: installed
    Holds holds;
    bool download_kept;
    friend void PrintTo(const MoveFaultCase& row, std::ostream* out) { *out << row.name; }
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
    EXPECT_EQ(error_of(installed), expected_error);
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
