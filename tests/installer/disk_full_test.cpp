// A component that does not fit the disk: the message names the entry that
// did not fit and the operating system's reason, and the previous
// installation stays. An archive's files are written several at once, so
// the entry that meets the full disk may be the small one written beside the
// large one.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/tmpfs_mount.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

struct DiskFullCase {
    const char* name;
    const char* format;  // "zip" or "tar.gz"
    const char* message;
    const char* or_message = "";  // also right: another entry met the full disk first
};

class DiskFull : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, NamesTheEntryAndTheReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const DiskFullCase& row = GetParam();
    test::TempDir temp;
    const fs::path source = temp / "source";
    // Random bytes do not compress: the archive stays as large as the file.
    std::string noise(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    test::write_file(source / "usr/share/doc/x/copyright", "small enough");
    test::write_file(source / "usr/share/doc/x/changelog.gz", noise);
    const fs::path archive = temp / (std::string("component.") + row.format);
    if (std::string(row.format) == "zip") {
        test::run_tool({"/usr/bin/zip", "-q", "-r", archive.string(), "usr"}, source);
    } else {
        test::run_tool({"/usr/bin/tar", "-czf", archive.string(), "usr"}, source);
    }

    const test::TmpfsMount disk(temp / "disk", 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const fs::path root = disk.path();
    const fs::path target = root / "component";
    test::write_file(target / "old.txt", "previous release");

    const auto installed = install_archive(archive, target, root);

    ASSERT_FALSE(installed);
    if (installed.error() != row.or_message) {
        EXPECT_EQ(installed.error(), row.message);
    }
    const test::Tree previous{{"old.txt", test::file_entry("previous release", test::masked(0644))}};
    EXPECT_EQ(test::snapshot(target), previous);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DiskFull,
    ::testing::Values(DiskFullCase{"TarGz", "tar.gz",
                                   "Cannot extract tar.gz: usr/share/doc/x/changelog.gz: No space left on device",
                                   "Cannot extract tar.gz: usr/share/doc/x/copyright: No space left on device"},
                      DiskFullCase{"Zip", "zip",
                                   "Cannot extract file: usr/share/doc/x/changelog.gz: No space left on device",
                                   "Cannot extract file: usr/share/doc/x/copyright: No space left on device"}),
    vdk::test::by_name);

}  // namespace
}  // namespace vdk
