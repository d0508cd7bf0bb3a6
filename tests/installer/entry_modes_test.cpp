// Modes recorded in archives, as installed under a given umask: limited to
// read, write and execute bits and then by the umask, as tar and unzip do for
// a normal user, with the executables rule of tar components on top.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"
#include "support/in_child.hpp"
#include "support/temp_dir.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::file_entry;
using test::folder_entry;
using test::link_entry;
using test::Tree;

const std::string ELF_HEAD = "\x7F" "ELF" "\x02\x01\x01";

struct ModeCase {
    const char* name;
    const char* format;  // "zip" or "tar.gz"
    mode_t umask;
    Tree expected;
};

class EntryModes : public ::testing::TestWithParam<ModeCase> {};

// The same tree for every row, packed by the real tool: a symbolic link
// (0777), files recorded group- and world-writable, an ELF program recorded
// without execute bits, and open and sticky folders.
TEST_P(EntryModes, AreLimitedByTheUmask) {
    const ModeCase& row = GetParam();
    test::TempDir temp;
    const fs::path source = temp / "source";
    test::write_file(source / "shared.txt", "anyone may write");
    test::write_file(source / "tool", "echo tool\n");
    test::write_file(source / "prog", ELF_HEAD);
    fs::create_symlink("shared.txt", source / "link");
    fs::create_directories(source / "open");
    fs::create_directories(source / "sticky");
    fs::permissions(source / "shared.txt", fs::perms(0666));
    fs::permissions(source / "tool", fs::perms(0775));
    fs::permissions(source / "prog", fs::perms(0600));
    fs::permissions(source / "open", fs::perms(0777));
    fs::permissions(source / "sticky", fs::perms(01777));
    const fs::path archive = temp / (std::string("component.") + row.format);
    if (std::string(row.format) == "zip") {
        test::run_tool({"/usr/bin/zip", "-q", "-r", "-y", archive.string(), "."}, source);
    } else {
        test::run_tool({"/usr/bin/tar", "-czf", archive.string(), "-C", source.string(), "."});
    }
    const fs::path root = temp / "install";
    const fs::path target = root / "component";

    // The umask is the process's own, so it is set in a child of its own.
    const int status = test::run_in_child([&] {
        ::umask(row.umask);
        return install_archive(archive, target, root) ? 0 : 1;
    });

    ASSERT_EQ(status, 0);
    EXPECT_EQ(test::snapshot(target), row.expected);
}

// A ZIP's symbolic link is a file holding the link text; ZIP folder entries
// get no mode of their own. tar keeps links and gives programs 0755.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryModes,
    ::testing::Values(
        ModeCase{"ZipUnderUmask022", "zip", 022,
                 {{"shared.txt", file_entry("anyone may write", 0644)},
                  {"tool", file_entry("echo tool\n", 0755)},
                  {"prog", file_entry(ELF_HEAD, 0600)},
                  {"link", file_entry("shared.txt", 0755)},
                  {"open", folder_entry(0755)},
                  {"sticky", folder_entry(0755)}}},
        ModeCase{"ZipUnderUmask077", "zip", 077,
                 {{"shared.txt", file_entry("anyone may write", 0600)},
                  {"tool", file_entry("echo tool\n", 0700)},
                  {"prog", file_entry(ELF_HEAD, 0600)},
                  {"link", file_entry("shared.txt", 0700)},
                  {"open", folder_entry(0700)},
                  {"sticky", folder_entry(0700)}}},
        ModeCase{"TarUnderUmask022", "tar.gz", 022,
                 {{"shared.txt", file_entry("anyone may write", 0644)},
                  {"tool", file_entry("echo tool\n", 0755)},
                  {"prog", file_entry(ELF_HEAD, 0755)},
                  {"link", link_entry("shared.txt")},
                  {"open", folder_entry(0755)},
                  {"sticky", folder_entry(0755)}}},
        ModeCase{"TarUnderUmask027", "tar.gz", 027,
                 {{"shared.txt", file_entry("anyone may write", 0640)},
                  {"tool", file_entry("echo tool\n", 0750)},
                  {"prog", file_entry(ELF_HEAD, 0755)},
                  {"link", link_entry("shared.txt")},
                  {"open", folder_entry(0750)},
                  {"sticky", folder_entry(0750)}}}),
    vdk::test::by_name);

struct UnreadableCase {
    const char* name;
    const char* format;  // "zip" or "tar.gz"
    Tree expected;
};

class UnreadableEntries : public ::testing::TestWithParam<UnreadableCase> {};

// Files and folders whose owner may not read them (or not enter them) are
// installed with those modes, as the other unpackers install them for a
// user: the flush opens them first. The install runs as an unprivileged
// user, for whom modes are binding.
TEST_P(UnreadableEntries, InstallForAUserTheyKeepOut) {
    const UnreadableCase& row = GetParam();
    test::TempDir temp;
    const fs::path source = temp / "source";
    test::write_file(source / "none", "mode 0000");
    test::write_file(source / "write-only", "mode 0200");
    test::write_file(source / "closed/inner.txt", "in a folder of mode 0000");
    test::write_file(source / "unlisted/inner.txt", "in a folder of mode 0300");
    fs::permissions(source / "none", fs::perms(0));
    fs::permissions(source / "write-only", fs::perms(0200));
    fs::permissions(source / "closed", fs::perms(0));
    fs::permissions(source / "unlisted", fs::perms(0300));
    const fs::path archive = temp / (std::string("component.") + row.format);
    if (std::string(row.format) == "zip") {
        test::run_tool({"/usr/bin/zip", "-q", "-r", archive.string(), "."}, source);
    } else {
        test::run_tool({"/usr/bin/tar", "-czf", archive.string(), "-C", source.string(), "."});
    }
    const fs::path root = temp / "install";
    fs::create_directories(root);
    const uid_t nobody = 65534;
    test::run_tool({"/usr/bin/chown", "-R", "65534:65534", temp.path().string()});

    const fs::path error_file = temp / "error.txt";
    const int status = test::run_in_child([&] {
        ::umask(022);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 2;
        auto installed = install_archive(archive, root / "component", root);
        if (!installed) test::write_file(error_file, installed.error());
        return installed ? 0 : 1;
    });

    ASSERT_EQ(status, 0) << (fs::exists(error_file) ? test::read_file(error_file) : "");
    EXPECT_EQ(test::snapshot(root / "component"), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableEntries,
    ::testing::Values(
        // ZIP folder entries get the mode any new folder gets.
        UnreadableCase{"Zip",
                       "zip",
                       {{"none", file_entry("mode 0000", 0)},
                        {"write-only", file_entry("mode 0200", 0200)},
                        {"closed", folder_entry(0755)},
                        {"closed/inner.txt", file_entry("in a folder of mode 0000", 0644)},
                        {"unlisted", folder_entry(0755)},
                        {"unlisted/inner.txt", file_entry("in a folder of mode 0300", 0644)}}},
        UnreadableCase{"TarGz",
                       "tar.gz",
                       {{"none", file_entry("mode 0000", 0)},
                        {"write-only", file_entry("mode 0200", 0200)},
                        {"closed", folder_entry(0)},
                        {"closed/inner.txt", file_entry("in a folder of mode 0000", 0644)},
                        {"unlisted", folder_entry(0300)},
                        {"unlisted/inner.txt", file_entry("in a folder of mode 0300", 0644)}}}),
    vdk::test::by_name);

}  // namespace
}  // namespace vdk
