/*
 * Checks that a job can run with a current folder and umask of its own, leaving those of the
 * process untouched. The folder is passed as an open descriptor, and the caller gets back true,
 * false when the folder cannot be entered, or the exception the job threw.
 */
#include "installer/folder_thread.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "common/process_umask.hpp"
#include "common/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Relative names land in the given folder while the rest of the process keeps
// its current folder and umask, even when the job changes its own.
TEST(RunInFolder, GivesTheJobAFolderAndUmaskOfItsOwn) {
    test::TempDir temp;
    const UniqueFd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    const fs::path before = fs::current_path();
    const mode_t umask_before = process_umask();
    fs::path seen;

    const bool ran = run_in_folder(folder.get(), [&] {
        // Written by the job and read right after the call, so the call must not return before the
        // job ends.
        seen = fs::current_path();
        ::umask(0);
        fs::create_directories("made/here");
    });

    ASSERT_TRUE(ran);
    // The current path comes back with symbolic links resolved, so the temporary path is made
    // canonical before comparing.
    EXPECT_EQ(seen, fs::canonical(temp.path()));
    EXPECT_TRUE(fs::is_directory(temp / "made" / "here"));
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(process_umask(), umask_before);
}

TEST(RunInFolder, HandsBackWhatTheJobThrows) {
    test::TempDir temp;
    const UniqueFd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_THROW(run_in_folder(folder.get(), [] { throw std::runtime_error("job failed"); }), std::runtime_error);
}

TEST(RunInFolder, DoesNotRunTheJobWithoutAFolderToEnter) {
    bool ran_job = false;
    // No open folder has descriptor -1, so entering it fails before the job could start.
    EXPECT_FALSE(run_in_folder(-1, [&] { ran_job = true; }));
    EXPECT_FALSE(ran_job);
}

}  // namespace
}  // namespace vdk
