// Swapping an unpacked component into place when the file system lets one
// call down: without an exchange the swap takes two renames, a failure
// between them is undone, and a failed flush is reported. Whatever fails,
// the component's folder holds the whole previous release or the whole new
// one, and nothing else is left in the install root.
#include <cerrno>
#include <filesystem>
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
using test::Fault;

enum class Holds { Previous, New };

struct SwapFaultCase {
    const char* name;
    std::vector<Fault> faults;
    const char* error;  // after "<prefix> <component folder>: "; empty: installed
    const char* prefix = "Cannot remove";
    Holds holds = Holds::Previous;
    bool installed_before = true;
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
    EXPECT_EQ(installed ? std::string() : installed.error(), expected_error);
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
        SwapFaultCase{"UnpackedTreeNotFlushed", {{Call::Syncfs, EIO}}, "Input/output error", "Cannot create"},
        // Swapped but not flushed: in place, yet not reported as installed.
        SwapFaultCase{"SwapNotFlushed", {{Call::Fsync, EIO}}, "Input/output error", "Cannot create", Holds::New},
        SwapFaultCase{"FolderCannotBeFlushedOnThisFileSystem", {{Call::Fsync, EINVAL}}, "", "", Holds::New}),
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

}  // namespace
}  // namespace vdk
