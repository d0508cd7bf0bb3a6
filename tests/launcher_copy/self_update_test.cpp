/*
 * Covers the parts an update of the launcher is built from: hashing a file, finding the running
 * executable, restarting a program and replacing the launcher binary. A successful restart does
 * not return, so it is tried in a child process, while the failing calls run directly in the test
 * program.
 */
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "launcher_copy/apply_update.hpp"
#include "launcher_copy/re_exec.hpp"
#include "launcher_copy/running_executable.hpp"
#include "support/files.hpp"
#include "support/in_child.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(Sha256OfFile, DigestsWholeFilesAndFailsForUnreadableOnes) {
    TempDir dir;
    write_file(dir / "abc", "abc");
    write_file(dir / "empty", "");
    write_file(dir / "big", std::string(100000, 'x') + "tail");
    fs::create_directories(dir / "folder");

    EXPECT_EQ(sha256_of_file(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_of_file(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A SHA-256 digest is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(sha256_of_file(dir / "big")->size(), 64u);
    EXPECT_FALSE(sha256_of_file(dir / "missing"));
    // Linux lets a folder be opened for reading and fails at the first read, so a check of the
    // open alone would not be enough.
    EXPECT_FALSE(sha256_of_file(dir / "folder"));
}

TEST(RunningExecutable, IsThisTestProgram) {
    auto path = running_executable();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->filename(), "vdk_tests");
    EXPECT_TRUE(path->is_absolute());
}

TEST(ReExec, StartsTheProgramWithOnlyItsOwnPath) {
    TempDir dir;
    const fs::path script = dir / "launcher";
    write_file(script, "#!/bin/sh\necho \"$0|$#\" > \"$0.ran\"\n");
    fs::permissions(script, fs::perms(0755));

    const int status = test::run_in_child([&] {
        (void)re_exec(script);
        // Reached only if the restart failed; otherwise the status is that of the script.
        return 99;
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(script.string() + ".ran"), script.string() + "|0\n");
}

TEST(ReExec, FailureComesBackAsText) {
    TempDir dir;
    write_file(dir / "not-executable", "data");
    EXPECT_EQ(re_exec(dir / "missing"), "Re-exec failed: No such file or directory");
    EXPECT_EQ(re_exec(dir / "not-executable"), "Re-exec failed: Permission denied");
}

TEST(ApplyLauncherUpdate, MissingStagingFileLeavesTheLauncherAlone) {
    TempDir dir;
    // The running executable is this test program, so its own digest tells whether the failed
    // update touched it.
    const auto before = sha256_of_file(*running_executable());

    EXPECT_EQ(apply_launcher_update(dir / "launcher_update_tmp"),
              "Cannot replace launcher binary: No such file or directory");
    EXPECT_EQ(sha256_of_file(*running_executable()), before);
}

}  // namespace
}  // namespace vdk
