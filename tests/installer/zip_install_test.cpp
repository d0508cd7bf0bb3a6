#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_test_support.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::file_entry;
using test::folder_entry;
using test::link_entry;
using test::snapshot;
using test::TempDir;
using test::Tree;

using test::masked;

// Folders and files without a recorded mode get what any new one gets.
const unsigned NEW_FOLDER = masked(0777);
const unsigned NEW_FILE = masked(0666);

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
        {"vellora-vdk-client", file_entry("\x7F" "ELF" + std::string(200000, 'e'), masked(0755))},
        {"resources", folder_entry(NEW_FOLDER)},
        {"resources/app.asar", file_entry(std::string(50000, 'a') + "end", masked(0644))},
        {"resources/run.sh", file_entry("#!/bin/sh\n", masked(0700))},
        {"resources/secret", file_entry("s", masked(0600))},
        // A recorded symbolic link becomes a file holding the link text, with
        // the link's 0777 less the umask.
        {"resources/link", file_entry("app.asar", masked(0777))},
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
        {"folder/inside.txt", file_entry("backslash", masked(0644))},
        {"absolute.txt", file_entry("slash dropped", masked(0644))},
        {"climbed.txt", file_entry("lands at the top", masked(0644))},
        {"a", folder_entry(NEW_FOLDER)},
        {"a/b", folder_entry(NEW_FOLDER)},
        {"a/b/c.txt", file_entry("dots dropped", masked(0644))},
        {"dup.txt", file_entry("second wins", masked(0644))},
        {"cut.txt", file_entry("cut at NUL", masked(0644))},
        {"suid", file_entry("x", masked(0755))},
        {"private", file_entry("p", masked(0600))},
        {"dos-plain.txt", file_entry("d", masked(0664))},
        {"dos-readonly.txt", file_entry("r", masked(0444))},
        {"no-attributes.txt", file_entry("n", NEW_FILE)},
        {"from-ntfs.txt", file_entry("w", NEW_FILE)},
        {"made", folder_entry(NEW_FOLDER)},  // folder entries get no mode
    };
    EXPECT_EQ(snapshot(target), expected);
    EXPECT_FALSE(fs::exists(temp / "climbed.txt"));
    EXPECT_FALSE(fs::exists(root / "climbed.txt"));
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct NameCase {
    const char* name;
    // "zip" (Info-ZIP), "raw" (names as bytes, unflagged), "zipfile" (flagged),
    // "bsdtar" (files of these names as bytes, flagged whatever they are)
    const char* maker;
    std::vector<std::string> stored;  // file names, as hex bytes for "raw" and "bsdtar"
    std::vector<std::string> installed;
};

class ZipEntryNames : public ZipInstall, public ::testing::WithParamInterface<NameCase> {};

// Unflagged names are UTF-8 when they read as UTF-8 with something beyond
// ASCII, and code page 437 otherwise, as MS-DOS tools wrote them.
TEST_P(ZipEntryNames, InstallUnderTheNamesTheirMakerMeant) {
    const NameCase& row = GetParam();
    const fs::path source = temp / "source";
    const fs::path archive = temp / "names.zip";
    const std::string maker = row.maker;
    std::vector<std::string> command;
    if (maker == "zip") {
        command = {"/usr/bin/zip", "-q", "-r", archive.string(), "."};
        for (const std::string& name : row.stored) test::write_file(source / name, "x");
    } else if (maker == "bsdtar") {
        for (const std::string& hex : row.stored) test::write_file(source / from_hex(hex), "x" + hex);
        command = {"/usr/bin/bsdtar", "--format", "zip", "-cf", archive.string(), "."};
    } else if (maker == "raw") {
        test::write_file(source / "f", "x");
        command = {"/usr/bin/python3", zip::test::fixture_writer().string(), "cp437", archive.string()};
        for (const std::string& hex : row.stored) command.push_back(hex + "=f");
    } else {
        fs::create_directories(source);
        command = {"/usr/bin/python3", "-c",
                   "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    for name in sys.argv[2:]: z.writestr(name, 'x')",
                   archive.string()};
        command.insert(command.end(), row.stored.begin(), row.stored.end());
    }
    test::run_tool(command, source);

    const auto installed = install_archive(archive, target, root);
    ASSERT_TRUE(installed) << installed.error();

    std::vector<std::string> names;
    for (const auto& [name, entry] : snapshot(target)) names.push_back(name);
    EXPECT_EQ(names, row.installed);
    if (maker == "bsdtar") {
        for (const std::string& hex : row.stored) EXPECT_EQ(test::read_file(target / from_hex(hex)), "x" + hex);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipEntryNames,
    ::testing::Values(
        NameCase{"InfoZipUtf8WithoutFlag", "zip", {"Gr\u00fc\u00dfe", "\u65e5\u672c/\u540d\u524d.txt"},
                 {"Gr\u00fc\u00dfe", "\u65e5\u672c", "\u65e5\u672c/\u540d\u524d.txt"}},
        NameCase{"MsDosCodePage437", "raw", {"418194E12E747874", "8E2F9A"},
                 {"A\u00fc\u00f6\u00df.txt", "\u00c4", "\u00c4/\u00dc"}},
        NameCase{"InvalidUtf8ReadWholeAsCodePage437", "raw", {"C3BC81"}, {"\u251c\u255d\u00fc"}},
        NameCase{"PlainAscii", "raw", {"706C61696E2E747874"}, {"plain.txt"}},
        NameCase{"FlaggedUtf8", "zipfile", {"\u00e9t\u00e9/\u65e5.txt"},
                 {"\u00e9t\u00e9", "\u00e9t\u00e9/\u65e5.txt"}},
        // Two names flagged UTF-8 that are not: each keeps its bytes, so
        // neither is lost to the other as one U+FFFD.
        NameCase{"FlaggedButNotUtf8KeepTheirBytes", "bsdtar", {"61FF", "61FE"}, {"a\xfe", "a\xff"}}),
    vdk::test::by_name);

struct ZipRefusal {
    const char* name;
    const char* members;      // zipfile calls, see make_zip
    const char* patch;        // Python applied to the archive bytes `b` afterwards
    const char* message_start;  // the prefix, the entry and, where the OS gives one, its reason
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
        ZipRefusal{"UnsupportedMethod", "f('a.txt', b'data' * 100)", SET_METHOD_10, "ZIP entry error: a.txt: "},
        ZipRefusal{"EncryptedEntry", "f('a.txt', b'data' * 100)", SET_ENCRYPTED, "ZIP entry error: a.txt: "},
        ZipRefusal{"CrcMismatch", "f('a.txt', b'data' * 100)", BREAK_CRC, "Cannot extract file: a.txt: CRC-32 mismatch"},
        ZipRefusal{"CutInHalf", "f('a.txt', bytes(range(256)) * 100)", "del b[len(b) // 2:]", "Cannot read ZIP: "},
        ZipRefusal{"LastByteMissing", "f('a.txt', b'data')", "del b[-1:]", "Cannot read ZIP: "},
        ZipRefusal{"NotAZip", "f('a.txt', b'data')", "b[:] = b'plain text, not an archive' * 4", "Cannot read ZIP: "},
        ZipRefusal{"DataDamaged", "f('a.txt', bytes(range(256)) * 100)", "b[60:90] = bytes(30)",
                   "Cannot extract file: a.txt: "},
        ZipRefusal{"FileWhereAFolderMustGo", "f('a', b'file')\nf('a/b', b'below a file')", "",
                   "Cannot create parent dir: a/b: Not a directory"},
        ZipRefusal{"FileOverAFolder", "f('a/b', b'below')\nf('a', b'file over folder')", "", "Cannot create file: a: Is a directory"},
        ZipRefusal{"FolderOverAFile", "f('a', b'file')\nraw('a/', b'', 0o40755 << 16)", "", "Cannot create dir: a/: Not a directory"}),
    vdk::test::by_name);

// Entries are unpacked on several threads where the machine has the cores,
// yet the result is the archive's: a name given twice ends with the later
// entry, two names that differ in case only are two files, and of two
// failing entries the earlier in the archive is the one reported, although
// the later one (refused at once) fails first. The archive starts with an
// entry for the folder itself, as bsdtar writes it, which holds up nothing.
TEST_F(ZipInstall, EntriesUnpackedAtOnceEndAsTheArchiveOrdersThem) {
    std::string members = "raw('./', b'', 0o40755 << 16)\n";
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        members += "f('part" + std::to_string(i % 5) + "/file" + n + ".txt', b'content " + n + "')\n";
    }
    members += "f('doc/index.html', b'lower')\nf('doc/Index.html', b'upper')\n";
    members += "f('twice.txt', b'earlier')\nf('part1/more.txt', b'more')\nf('twice.txt', b'later')\n";
    const fs::path archive = temp / "app.zip";
    test::make_zip(archive, members);

    ASSERT_EQ(test::error_of(install_archive(archive, target, root)), "");

    EXPECT_EQ(test::read_file(target / "twice.txt"), "later");
    EXPECT_EQ(test::read_file(target / "doc/index.html"), "lower");
    EXPECT_EQ(test::read_file(target / "doc/Index.html"), "upper");
    EXPECT_EQ(test::read_file(target / "part1/more.txt"), "more");
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(test::read_file(target / ("part" + std::to_string(i % 5)) / ("file" + n + ".txt")), "content " + n);
    }

    // Entry 3 is large and its CRC-32 is wrong, entry 30 has a method of
    // its own; the second is refused before the first is read through.
    std::string failing = "f('a.txt', b'a')\nf('b.txt', b'b')\nf('c.txt', b'c')\nf('big.bin', b'x' * (16 << 20))\n";
    for (int i = 4; i < 40; ++i) failing += "f('small" + std::to_string(i) + ".txt', b'small')\n";
    const fs::path broken = temp / "broken.zip";
    test::make_zip(broken, failing);
    test::run_tool({"/usr/bin/python3", "-c", R"(import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
def central(name):
    at = b.find(b'PK\x01\x02')
    while at >= 0:
        length = struct.unpack_from('<H', b, at + 28)[0]
        if bytes(b[at + 46:at + 46 + length]) == name:
            return at, struct.unpack_from('<I', b, at + 42)[0]
        at = b.find(b'PK\x01\x02', at + 1)
big, big_local = central(b'big.bin')
b[big + 16] ^= 0xFF
b[big_local + 14] ^= 0xFF
odd, odd_local = central(b'small30.txt')
struct.pack_into('<H', b, odd + 10, 10)
struct.pack_into('<H', b, odd_local + 8, 10)
open(sys.argv[1], 'wb').write(bytes(b))
)",
                    broken.string()});

    const auto refused = install_archive(broken, target, root);

    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Cannot extract file: big.bin: CRC-32 mismatch")) << refused.error();
    EXPECT_EQ(test::read_file(target / "twice.txt"), "later");
    expect_no_leftovers();
}

struct FolderCase {
    const char* name;
    const char* members;  // zipfile calls, see make_zip
    Tree installed;
};

class ZipFolderEntries : public ZipInstall, public ::testing::WithParamInterface<FolderCase> {};

// An entry the archive marks as a folder (MS-DOS folder attribute, Unix
// folder mode) is a folder without a trailing "/" too, and like every folder
// entry gets no mode; one that carries data stays a file, so nothing is lost.
TEST_P(ZipFolderEntries, AreFoldersByTheirRecordedKind) {
    const fs::path archive = temp / "folders.zip";
    test::make_zip(archive, GetParam().members);

    const auto installed = install_archive(archive, target, root);

    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(target), GetParam().installed);
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipFolderEntries,
    ::testing::Values(
        FolderCase{"MsDosFolderAttribute", "dos('def', b'', 0x10)\ndos('def/foo', b'x')",
                   {{"def", folder_entry(NEW_FOLDER)}, {"def/foo", file_entry("x", masked(0664))}}},
        FolderCase{"ReadOnlyMsDosFolder", "dos('ro', b'', 0x11)\ndos('ro/f', b'x')",
                   {{"ro", folder_entry(NEW_FOLDER)}, {"ro/f", file_entry("x", masked(0664))}}},
        FolderCase{"UnixFolderMode", "raw('bin', b'', 0o40700 << 16)\nf('bin/tool', b'#!', 0o100755)",
                   {{"bin", folder_entry(NEW_FOLDER)}, {"bin/tool", file_entry("#!", masked(0755))}}},
        FolderCase{"EmptyUnixFolder", "raw('empty', b'', 0o40755 << 16)", {{"empty", folder_entry(NEW_FOLDER)}}},
        FolderCase{"FolderModeWithDataStaysAFile", "raw('data', b'content', 0o40755 << 16)",
                   {{"data", file_entry("content", masked(0755))}}}),
    vdk::test::by_name);

struct NotesCase {
    const char* name;
    const char* members;  // zipfile calls, see make_zip; nullptr: `zip -y` of a file and two links
    const char* patch;    // Python applied to the archive bytes `b` afterwards
    std::vector<std::string> installed;
    std::size_t links_as_files;
    std::size_t backslash_names;
    std::vector<std::string> omissions;
};

class ZipNotes : public ZipInstall, public ::testing::WithParamInterface<NotesCase> {};

// What the launcher's rules change in a ZIP comes back counted, for the
// release tool to warn about and the log to name.
TEST_P(ZipNotes, CountWhatTheRulesChange) {
    const NotesCase& row = GetParam();
    const fs::path archive = temp / "app.zip";
    if (row.members == nullptr) {
        const fs::path source = temp / "source";
        test::write_file(source / "lib.so.1", "library");
        fs::create_symlink("lib.so.1", source / "lib.so");
        fs::create_symlink("lib.so.1", source / "lib.so.0");
        test::run_tool({"/usr/bin/zip", "-q", "-r", "-y", archive.string(), "."}, source);
    } else {
        test::make_zip(archive, row.members);
    }
    test::run_tool({"/usr/bin/python3", "-c",
                    std::string("import sys\np = sys.argv[1]\nb = bytearray(open(p, 'rb').read())\n") + row.patch +
                        "\nopen(p, 'wb').write(bytes(b))\n",
                    archive.string()});

    const auto installed = install_archive(archive, target, root);

    ASSERT_TRUE(installed) << installed.error();
    std::vector<std::string> names;
    for (const auto& [name, entry] : snapshot(target)) names.push_back(name);
    EXPECT_EQ(names, row.installed);
    EXPECT_EQ(installed->links_as_files, row.links_as_files);
    EXPECT_EQ(installed->backslash_names, row.backslash_names);
    EXPECT_EQ(omission_lines(*installed), row.omissions);
}

// The end record's two entry counts (this disk, in all) set one short.
constexpr const char* COUNT_ONE_SHORT =
    "import struct\n"
    "i = b.rfind(b'PK\\x05\\x06')\n"
    "n = struct.unpack('<H', b[i + 10:i + 12])[0] - 1\n"
    "b[i + 8:i + 12] = struct.pack('<HH', n, n)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipNotes,
    ::testing::Values(
        NotesCase{"SymbolicLinksFromZipY", nullptr, "", {"lib.so", "lib.so.0", "lib.so.1"}, 2, 0, {}},
        NotesCase{"BackslashNames", "f('a\\\\b.txt', b'1')\nf('c\\\\d\\\\e.txt', b'2')\nf('plain.txt', b'3')", "",
                  {"a", "a/b.txt", "c", "c/d", "c/d/e.txt", "plain.txt"}, 0, 2, {}},
        NotesCase{"EndRecordCountsShort", "f('one', b'1')\nf('two', b'2')\nf('three', b'3')", COUNT_ONE_SHORT,
                  {"one", "two"}, 0, 0,
                  {"the end record counts 2 entries but the central directory holds 3: only the first 2 are read"}}),
    vdk::test::by_name);

// Entries are unpacked on several threads, but a flush that fails for every
// file names the first in the archive's order, run after run.
TEST_F(ZipInstall, AFlushFailingForEveryFileNamesTheFirstInTheArchivesOrder) {
    std::string members;
    for (int i = 0; i < 40; ++i) members += "f('f" + std::to_string(100 + i) + "', b'x' * 4000)\n";
    const fs::path archive = temp / "many.zip";
    test::make_zip(archive, members);
    for (int run = 0; run < 5; ++run) {
        const test::FaultyCalls calls({test::Fault{test::Call::Fdatasync, EIO, 0}});
        const auto installed = install_archive(archive, target, root, calls);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().ends_with(": f100: Input/output error")) << installed.error();
    }
    expect_no_leftovers();
}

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
