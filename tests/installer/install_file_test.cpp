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
        fs::permissions(source, fs::perms(0750));
        fs::create_directories(root);
    }
    TempDir temp;
    fs::path source = temp / "temp" / "download.jar";
    fs::path root = temp / "install";
    fs::path destination = root / "java" / "electron-backend.jar";
};

TEST_F(InstallFile, CreatesMissingFoldersAndCopiesWithTheSourceMode) {
    const auto installed = install_file(source, destination, root);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(root), (Tree{{"java", test::folder_entry(0755)},
                                    {"java/electron-backend.jar", file_entry("backend v2", 0750)}}));
    EXPECT_EQ(test::read_file(source), "backend v2");
}

TEST_F(InstallFile, ReplacesAnExistingFileWithoutWritingIntoIt) {
    test::write_file(destination, "backend v1");
    // A program still running from the old file keeps reading the old bytes.
    fs::create_hard_link(destination, temp / "still-open");

    ASSERT_TRUE(install_file(source, destination, root));

    EXPECT_EQ(test::read_file(destination), "backend v2");
    EXPECT_EQ(test::read_file(temp / "still-open"), "backend v1");
    EXPECT_EQ(snapshot(root / "java").size(), 1u);
}

TEST_F(InstallFile, ReplacesALinkAtTheDestinationInsteadOfWritingThroughIt) {
    test::write_file(temp / "outside" / "victim", "untouched");
    fs::create_directories(destination.parent_path());
    fs::create_symlink(temp / "outside" / "victim", destination);

    ASSERT_TRUE(install_file(source, destination, root));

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
    EXPECT_TRUE(installed.error().starts_with("Cannot create dir " + (root / "java").string() + ": "))
        << installed.error();
}

}  // namespace
}  // namespace vdk
