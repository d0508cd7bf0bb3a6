/*
 * Runs install_file on real files in a temporary folder and checks what stands at the destination
 * afterwards: contents, mode, inode and neighbours. The fixture writes a download and an empty
 * install root; a test then plants what is already in the way, such as an older file, a symlink,
 * or a file where a folder must go, and makes the call. Successes are judged by what is on disk,
 * failures by the error text, which names the path concerned.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::file_entry;
using test::snapshot;
using test::TempDir;
using test::Tree;

class InstallFile : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(source, "backend v2");
        // 0750 differs from the 0644 that a plainly written file has here, so a mode carried over
        // from the download cannot be mistaken for a default one.
        fs::permissions(source, fs::perms(0750));
        // Only the root is made; "java" below it is left for install_file to create.
        fs::create_directories(root);
    }
    TempDir temp;
    fs::path source = temp / "temp" / "download.jar";
    fs::path root = temp / "install";
    fs::path destination = root / "java" / "electron-backend.jar";
};

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(InstallFile, CreatesMissingFoldersAndMovesTheDownloadWithItsMode) {
    // Taken before the call, because a successful move leaves no source path to ask. A rename
    // keeps the inode, while a copy would be a new file with another one.
    const ino_t downloaded = inode_of(source);
    const auto installed = install_file(source, destination, root);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(root), (Tree{{"java", test::folder_entry(0755)},
                                    {"java/electron-backend.jar", file_entry("backend v2", 0750)}}));
    EXPECT_EQ(inode_of(destination), downloaded) << "renamed, not written a second time";
    EXPECT_FALSE(fs::exists(source));
}

// Only a download on another file system than its destination is copied.
TEST_F(InstallFile, ADownloadOnAnotherFileSystemIsCopiedAndRemoved) {
    struct stat shm {}, here {};
    // rename cannot cross file systems, and differing device numbers are how two paths are known
    // to lie on separate ones. With equal numbers the copy would not be exercised, so the test is
    // skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    test::TempDir other_fs_parent;  // only for a unique name
    const fs::path elsewhere = fs::path("/dev/shm") / other_fs_parent.path().filename();
    test::write_file(elsewhere / "download.jar", "backend v3");
    fs::permissions(elsewhere / "download.jar", fs::perms(0640));

    const auto installed = install_file(elsewhere / "download.jar", destination, root);
    // Recorded before the clean-up removes the evidence. The clean-up in turn comes before the
    // ASSERT below, which leaves the test at once on failure and would strand the folder in
    // /dev/shm.
    const bool source_left = fs::exists(elsewhere / "download.jar");
    fs::remove_all(elsewhere);

    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(root / "java"), (Tree{{"electron-backend.jar", file_entry("backend v3", 0640)}}));
    EXPECT_FALSE(source_left);
}

TEST_F(InstallFile, ReplacesAnExistingFileWithoutWritingIntoIt) {
    test::write_file(destination, "backend v1");
    // A program still running from the old file keeps reading the old bytes.
    fs::create_hard_link(destination, temp / "still-open");

    ASSERT_TRUE(install_file(source, destination, root));

    EXPECT_EQ(test::read_file(destination), "backend v2");
    // The hard link shares the old file's inode, so writing into that file would have shown
    // "backend v2" here too.
    EXPECT_EQ(test::read_file(temp / "still-open"), "backend v1");
    EXPECT_FALSE(fs::exists(source));
    // A count of one means that no temporary file stayed beside the destination.
    EXPECT_EQ(snapshot(root / "java").size(), 1u);
}

TEST_F(InstallFile, ReplacesALinkAtTheDestinationInsteadOfWritingThroughIt) {
    test::write_file(temp / "outside" / "victim", "untouched");
    fs::create_directories(destination.parent_path());
    fs::create_symlink(temp / "outside" / "victim", destination);

    ASSERT_TRUE(install_file(source, destination, root));

    // Opening the destination for writing would have followed the link and overwritten this file.
    EXPECT_EQ(test::read_file(temp / "outside" / "victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(destination));
    EXPECT_EQ(test::read_file(destination), "backend v2");
}

TEST_F(InstallFile, AFailedCopyKeepsThePreviousFileAndLeavesNoTemporaryFile) {
    test::write_file(destination, "backend v1");
    const auto installed = install_file(temp / "temp" / "missing.jar", destination, root);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Cannot copy " + (temp / "temp" / "missing.jar").string() + " to " +
                                     destination.string() + ": No such file or directory");
    EXPECT_EQ(snapshot(root / "java"), (Tree{{"electron-backend.jar", file_entry("backend v1", 0644)}}));
}

TEST_F(InstallFile, AParentThatIsAFileCannotBeCreated) {
    test::write_file(root / "java", "a file where a folder must go");
    const auto installed = install_file(source, destination, root);
    ASSERT_FALSE(installed);
    // Only the start is compared; the system's reason follows the colon.
    EXPECT_TRUE(installed.error().starts_with("Cannot create dir " + (root / "java").string() + ": "))
        << installed.error();
}

}  // namespace
}  // namespace vdk
