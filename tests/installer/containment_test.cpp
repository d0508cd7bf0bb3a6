// A link left in the install root by one component must never steer another
// component's write outside the root.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::snapshot;
using test::TempDir;

class Containment : public ::testing::Test {
protected:
    // Leaves root/jre as a link to a folder beside the root, with a file in it whose content shows
    // any write that got through.
    void SetUp() override {
        test::write_file(outside / "victim", "untouched");
        fs::create_directories(root);
        // A runtime may legally carry a link like this one.
        fs::create_symlink(outside, root / "jre");
        test::make_tar_gz(archive, "f('file', b'payload')");
        test::write_file(download, "payload");
    }
    // Declared before the paths because members are initialised in order of declaration, and each
    // path is built from this one.
    TempDir temp;
    fs::path root = temp / "install";
    fs::path outside = temp / "outside";
    fs::path archive = temp / "component.tar.gz";
    fs::path download = temp / "download.jar";
};

TEST_F(Containment, AnArchiveTargetBehindALinkOutOfTheRootIsRefused) {
    // By its text the target lies below root, but through the link it is outside/sub/component.
    const auto installed = install_archive(archive, root / "jre" / "sub" / "component", root);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Cannot create " + (root / "jre" / "sub" / "component").string() +
                                     ": leads outside the install folder " + root.string());
    // The snapshot covers the whole folder, so even an empty "sub" created on the way would show.
    EXPECT_EQ(snapshot(outside), (test::Tree{{"victim", test::file_entry("untouched", 0644)}}));
}

TEST_F(Containment, AFileDestinationBehindALinkOutOfTheRootIsRefused) {
    // The victim already exists, so a write through the link would turn "untouched" into
    // "payload". The message names the parent folder here, not the file.
    const auto installed = install_file(download, root / "jre" / "victim", root);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Cannot create dir " + (root / "jre").string() +
                                     ": leads outside the install folder " + root.string());
    EXPECT_EQ(test::read_file(outside / "victim"), "untouched");
}

TEST_F(Containment, DotDotInTheDestinationCannotClimbOutOfTheRoot) {
    // The two ".." cancel "java" and "install", which leaves temp/escaped.jar.
    const auto installed = install_file(download, root / "java" / ".." / ".." / "escaped.jar", root);
    ASSERT_FALSE(installed);
    EXPECT_FALSE(fs::exists(temp / "escaped.jar"));
}

TEST_F(Containment, TheRootItselfIsNoComponentFolder) {
    // Three spellings that reduce to root as text. On disk root/jre/.. is the parent of outside,
    // which is temp, so following the link would give another folder altogether.
    for (const fs::path& target : {root, root / ".", root / "jre" / ".."}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(install_archive(archive, target, root));
    }
    // An install that replaced the root by the archive's content would have taken this link with
    // it.
    EXPECT_TRUE(fs::is_symlink(root / "jre"));
}

// The link itself is the component's old folder: it is replaced, and what it
// pointed to is left alone.
TEST_F(Containment, ALinkStandingAtTheTargetIsReplacedNotFollowed) {
    // Here the link is the last part of the target, not a folder on the way to it, so the install
    // is allowed.
    const auto installed = install_archive(archive, root / "jre", root);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(fs::is_symlink(root / "jre"));
    EXPECT_EQ(test::read_file(root / "jre" / "file"), "payload");
    EXPECT_EQ(snapshot(outside), (test::Tree{{"victim", test::file_entry("untouched", 0644)}}));
}

// A home folder reached through a link is still inside its own root.
TEST_F(Containment, ARootReachedThroughALinkWorks) {
    // The root handed over is itself a link, so target and root have to be compared after both are
    // resolved the same way.
    fs::create_symlink(root, temp / "linked-home");
    const fs::path linked_root = temp / "linked-home";
    const auto archived = install_archive(archive, linked_root / "app", linked_root);
    ASSERT_TRUE(archived) << archived.error();
    const auto copied = install_file(download, linked_root / "java" / "backend.jar", linked_root);
    ASSERT_TRUE(copied) << copied.error();
    // Read through the real root, which shows that the files landed behind the link and did not
    // replace it.
    EXPECT_EQ(test::read_file(root / "app" / "file"), "payload");
    EXPECT_EQ(test::read_file(root / "java" / "backend.jar"), "payload");
}

}  // namespace
}  // namespace vdk
