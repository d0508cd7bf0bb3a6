#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::file_entry;
using test::folder_entry;
using test::link_entry;
using test::snapshot;
using test::TempDir;
using test::Tree;

// Folders and files without a recorded mode get what any new one gets.
unsigned process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:")) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}
const unsigned NEW_FOLDER = 0777 & ~process_umask();
const unsigned NEW_FILE = 0666 & ~process_umask();

class ZipInstall : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root); }
    void install_previous() {
        test::write_file(target / "old.txt", "previous release");
        previous = snapshot(target);
    }
    void expect_no_leftovers() {
        for (const auto& item : fs::directory_iterator(root)) {
            EXPECT_EQ(item.path().filename(), "app") << "left behind: " << item.path();
        }
    }
    TempDir temp;
    fs::path root = temp / "install";
    fs::path target = root / "app";
    Tree previous;
};

TEST_F(ZipInstall, UnpacksWhatZipPackedByteForByteAndModeForMode) {
    const fs::path source = temp / "source";
    test::write_file(source / "vellora-vdk-client", "\x7F" "ELF" + std::string(200000, 'e'));
    test::write_file(source / "resources" / "app.asar", std::string(50000, 'a') + "end");
    test::write_file(source / "resources" / "run.sh", "#!/bin/sh\n");
    test::write_file(source / "resources" / "secret", "s");
    fs::create_symlink("app.asar", source / "resources" / "link");
    fs::permissions(source / "vellora-vdk-client", fs::perms(0755));
    fs::permissions(source / "resources" / "run.sh", fs::perms(0700));
    fs::permissions(source / "resources" / "secret", fs::perms(0600));
    fs::permissions(source / "resources" / "app.asar", fs::perms(0644));
    const fs::path archive = temp / "app.ZIP";
    test::run_tool({"/usr/bin/zip", "-q", "-r", "-y", archive.string(), "."}, source);

    const auto installed = install_archive(archive, target, root);
    ASSERT_TRUE(installed) << installed.error();

    const Tree expected{
        {"vellora-vdk-client", file_entry("\x7F" "ELF" + std::string(200000, 'e'), 0755)},
        {"resources", folder_entry(NEW_FOLDER)},
        {"resources/app.asar", file_entry(std::string(50000, 'a') + "end", 0644)},
        {"resources/run.sh", file_entry("#!/bin/sh\n", 0700)},
        {"resources/secret", file_entry("s", 0600)},
        // A recorded symbolic link becomes a file holding the link text.
        {"resources/link", file_entry("app.asar", 0777)},
    };
    EXPECT_EQ(snapshot(target), expected);
    expect_no_leftovers();
}

// Names are cleaned so every entry lands inside the folder; modes follow the
// recording system, without set-id or sticky bits.
TEST_F(ZipInstall, CleansNamesAndAppliesRecordedModes) {
    const fs::path archive = temp / "names.zip";
    test::make_zip(archive, R"(
f('folder\\inside.txt', b'backslash')
f('/absolute.txt', b'slash dropped')
f('../../climbed.txt', b'lands at the top')
f('./a/./b/../c.txt', b'dots dropped')
f('dup.txt', b'first')
f('dup.txt', b'second wins')
f('cut.txt\x00hidden', b'cut at NUL')
f('suid', b'x', 0o104755)
f('private', b'p', 0o100600)
dos('dos-plain.txt', b'd', 0x20)
dos('dos-readonly.txt', b'r', 0x21)
raw('no-attributes.txt', b'n', 0, 3)
raw('from-ntfs.txt', b'w', 0x20, 11)
raw('made/', b'', 0o40700 << 16, 3)
)");

    const auto installed = install_archive(archive, target, root);
    ASSERT_TRUE(installed) << installed.error();

    const Tree expected{
        {"folder", folder_entry(NEW_FOLDER)},
        {"folder/inside.txt", file_entry("backslash", 0644)},
        {"absolute.txt", file_entry("slash dropped", 0644)},
        {"climbed.txt", file_entry("lands at the top", 0644)},
        {"a", folder_entry(NEW_FOLDER)},
        {"a/b", folder_entry(NEW_FOLDER)},
        {"a/b/c.txt", file_entry("dots dropped", 0644)},
        {"dup.txt", file_entry("second wins", 0644)},
        {"cut.txt", file_entry("cut at NUL", 0644)},
        {"suid", file_entry("x", 0755)},
        {"private", file_entry("p", 0600)},
        {"dos-plain.txt", file_entry("d", 0664)},
        {"dos-readonly.txt", file_entry("r", 0444)},
        {"no-attributes.txt", file_entry("n", NEW_FILE)},
        {"from-ntfs.txt", file_entry("w", NEW_FILE)},
        {"made", folder_entry(NEW_FOLDER)},  // folder entries get no mode
    };
    EXPECT_EQ(snapshot(target), expected);
    EXPECT_FALSE(fs::exists(temp / "climbed.txt"));
    EXPECT_FALSE(fs::exists(root / "climbed.txt"));
}

struct ZipRefusal {
    const char* name;
    const char* members;      // zipfile calls, see make_zip
    const char* patch;        // Python applied to the archive bytes `b` afterwards
    const char* message_start;
};

class ZipRefused : public ZipInstall, public ::testing::WithParamInterface<ZipRefusal> {};

TEST_P(ZipRefused, FailsWithItsMessageAndKeepsThePreviousInstallation) {
    install_previous();
    const fs::path archive = temp / "bad.zip";
    test::make_zip(archive, GetParam().members);
    test::run_tool({"/usr/bin/python3", "-c",
                    std::string("import sys\np = sys.argv[1]\nb = bytearray(open(p, 'rb').read())\n") +
                        GetParam().patch + "\nopen(p, 'wb').write(bytes(b))\n",
                    archive.string()});

    const auto installed = install_archive(archive, target, root);

    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(GetParam().message_start)) << installed.error();
    EXPECT_EQ(snapshot(target), previous);
    expect_no_leftovers();
}

// Offsets into a local header (signature PK\3\4) and a central one (PK\1\2).
constexpr const char* SET_METHOD_10 =
    "import struct\n"
    "for sig, at in ((b'PK\\x03\\x04', 8), (b'PK\\x01\\x02', 10)):\n"
    "    i = b.find(sig)\n"
    "    b[i + at:i + at + 2] = struct.pack('<H', 10)";
constexpr const char* SET_ENCRYPTED =
    "for sig, at in ((b'PK\\x03\\x04', 6), (b'PK\\x01\\x02', 8)):\n"
    "    i = b.find(sig)\n"
    "    b[i + at] |= 1";
constexpr const char* BREAK_CRC =
    "i = b.find(b'PK\\x01\\x02')\n"
    "b[i + 16] ^= 0xFF\n"
    "j = b.find(b'PK\\x03\\x04')\n"
    "b[j + 14] ^= 0xFF";

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipRefused,
    ::testing::Values(
        ZipRefusal{"UnsupportedMethod", "f('a.txt', b'data' * 100)", SET_METHOD_10, "ZIP entry error: "},
        ZipRefusal{"EncryptedEntry", "f('a.txt', b'data' * 100)", SET_ENCRYPTED, "ZIP entry error: "},
        ZipRefusal{"CrcMismatch", "f('a.txt', b'data' * 100)", BREAK_CRC, "Cannot extract file: "},
        ZipRefusal{"CutInHalf", "f('a.txt', bytes(range(256)) * 100)", "del b[len(b) // 2:]", "Cannot read ZIP: "},
        ZipRefusal{"LastByteMissing", "f('a.txt', b'data')", "del b[-1:]", "Cannot read ZIP: "},
        ZipRefusal{"NotAZip", "f('a.txt', b'data')", "b[:] = b'plain text, not an archive' * 4", "Cannot read ZIP: "},
        ZipRefusal{"DataDamaged", "f('a.txt', bytes(range(256)) * 100)", "b[60:90] = bytes(30)",
                   "Cannot extract file: "},
        ZipRefusal{"FileWhereAFolderMustGo", "f('a', b'file')\nf('a/b', b'below a file')", "",
                   "Cannot create parent dir: "},
        ZipRefusal{"FileOverAFolder", "f('a/b', b'below')\nf('a', b'file over folder')", "", "Cannot create file: "},
        ZipRefusal{"FolderOverAFile", "f('a', b'file')\nraw('a/', b'', 0o40755 << 16)", "", "Cannot create dir: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipInstall, AnUnknownEndingIsRefusedBeforeAnythingChanges) {
    install_previous();
    test::make_zip(temp / "app.zipx", "f('a.txt', b'data')");
    const auto installed = install_archive(temp / "app.zipx", target, root);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Unknown archive format: " + (temp / "app.zipx").string());
    EXPECT_EQ(snapshot(target), previous);
}

}  // namespace
}  // namespace vdk
