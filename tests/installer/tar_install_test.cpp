#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "installer/install.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "installer/fixtures.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::file_entry;
using test::folder_entry;
using test::link_entry;
using test::masked;
using test::snapshot;
using test::TempDir;
using test::Tree;

const std::string ELF_HEAD = "\x7F" "ELF" "\x02\x01\x01";
// Begins with the same four bytes as a universal Mach-O program, which is why the class file below
// is expected to come out as 0755 although it was packed as 0644.
const std::string CLASS_HEAD = "\xCA\xFE\xBA\xBE\x00\x00\x00\x3D";

class TarInstall : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root); }
    // An installation that a failed update must leave exactly as it was.
    void install_previous() {
        test::write_file(target / "old.txt", "previous release");
        fs::create_directories(target / "bin");
        test::write_file(target / "bin" / "tool", ELF_HEAD);
        fs::permissions(target / "bin" / "tool", fs::perms(0755));
        previous = snapshot(target);
    }
    // A tar of two files, "first" (50,000 bytes) and "second", as two gzip
    // members: the first ends inside "first"'s data, the second holds the
    // rest. `python` sees them as `members` (bytearrays) and sets `result`,
    // the bytes written to `archive`.
    void make_two_members(const fs::path& archive, const std::string& python) {
        test::write_file(temp / "source" / "first", std::string(50000, 'a'));
        test::write_file(temp / "source" / "second", "the second file");
        test::run_tool({"/usr/bin/tar", "-cf", (temp / "plain.tar").string(), "-C", (temp / "source").string(),
                        "first", "second"});
        test::run_tool({"/usr/bin/python3", "-c", "import gzip, sys\ntar = open(sys.argv[1], 'rb').read()\n"
                        "members = [bytearray(gzip.compress(tar[:30000])), bytearray(gzip.compress(tar[30000:]))]\n" +
                        python + "\nopen(sys.argv[2], 'wb').write(result)\n",
                        (temp / "plain.tar").string(), archive.string()});
    }
    // Only the component's folder may exist beside what the test put there.
    void expect_no_leftovers() {
        for (const auto& item : fs::directory_iterator(root)) {
            EXPECT_EQ(item.path().filename(), "jre") << "left behind: " << item.path();
        }
    }
    TempDir temp;
    fs::path root = temp / "home" / ".install";
    fs::path target = root / "jre";
    fs::path outside = temp / "outside";
    Tree previous;
};

TEST_F(TarInstall, UnpacksWhatTarPackedByteForByteAndModeForMode) {
    const fs::path source = temp / "source";
    test::write_file(source / "release", "JAVA_VERSION=\"17\"\n");
    // With the 7 bytes of the head the file has 70007 bytes. Tar stores it in 137 blocks of 512,
    // or 70144 bytes, so the last 137 bytes are padding that must not reach the installed file.
    test::write_file(source / "bin" / "java", ELF_HEAD + std::string(70000, 'x'));
    test::write_file(source / "bin" / "start.sh", "#!/bin/sh\necho hi\n");
    test::write_file(source / "lib" / "Loose.class", CLASS_HEAD);
    test::write_file(source / "lib" / ".hidden", ELF_HEAD);
    // Two bytes are too few for a four-byte signature, so the mode stays as packed.
    test::write_file(source / "lib" / "tiny", "#!");
    test::write_file(source / "lib" / "private.key", "secret");
    // Link targets are expected back word for word, both the relative one here and the absolute
    // one below.
    fs::create_symlink("../bin/java", source / "lib" / "java-link");
    fs::create_symlink("/etc/ssl/certs/java/cacerts", source / "lib" / "cacerts");
    fs::create_hard_link(source / "release", source / "lib" / "release-copy");
    fs::create_directories(source / "conf" / "locked");
    fs::permissions(source / "bin" / "java", fs::perms(0644));  // recorded without execute bits
    // 0700 has to become 0755. Merely adding execute bits would give 0711, so this row shows that
    // the mode is set as a whole.
    fs::permissions(source / "bin" / "start.sh", fs::perms(0700));
    fs::permissions(source / "lib" / "Loose.class", fs::perms(0644));
    fs::permissions(source / "lib" / "private.key", fs::perms(0600));
    fs::permissions(source / "lib" / "tiny", fs::perms(0640));
    fs::permissions(source / "conf", fs::perms(0750));
    // A read-only folder must come out read-only, even though it is created in the course of
    // unpacking.
    fs::permissions(source / "conf" / "locked", fs::perms(0555));
    // An old time in whole seconds, which a tar header can hold exactly; a file that simply got
    // the time of unpacking would differ.
    fs::last_write_time(source / "release", fs::file_time_type(std::chrono::seconds(1600000000)));
    const fs::path archive = temp / "jre.tar.gz";
    test::run_tool({"/usr/bin/tar", "-czf", archive.string(), "-C", source.string(), "."});

    const auto installed = install_archive(archive, target, root);
    ASSERT_TRUE(installed) << installed.error();

    const Tree expected{
        {"release", file_entry("JAVA_VERSION=\"17\"\n", 0644)},
        {"bin", folder_entry(0755)},
        {"bin/java", file_entry(ELF_HEAD + std::string(70000, 'x'), 0755)},
        {"bin/start.sh", file_entry("#!/bin/sh\necho hi\n", 0755)},
        {"lib", folder_entry(0755)},
        {"lib/Loose.class", file_entry(CLASS_HEAD, 0755)},
        {"lib/.hidden", file_entry(ELF_HEAD, 0755)},
        {"lib/tiny", file_entry("#!", 0640)},
        {"lib/private.key", file_entry("secret", 0600)},
        {"lib/java-link", link_entry("../bin/java")},
        {"lib/cacerts", link_entry("/etc/ssl/certs/java/cacerts")},
        {"lib/release-copy", file_entry("JAVA_VERSION=\"17\"\n", 0644)},
        {"conf", folder_entry(0750)},
        {"conf/locked", folder_entry(0555)},
    };
    EXPECT_EQ(snapshot(target), expected);
    EXPECT_EQ(fs::last_write_time(target / "release"), fs::file_time_type(std::chrono::seconds(1600000000)));
    // True only if both names lead to the same file, so the hard link was recreated and not turned
    // into a second copy.
    EXPECT_TRUE(fs::equivalent(target / "release", target / "lib" / "release-copy"));
    expect_no_leftovers();
}

// A stream not yet verified may decompress only so far: past the bound it
// fails at once, and the installation stays as it was.
TEST_F(TarInstall, AStreamThatDecompressesPastItsBoundIsRefusedAndLeavesTheInstallation) {
    install_previous();
    test::make_tar_gz(temp / "big.tar.gz", "f('zeros', bytes(1 << 20))");
    const std::string archive = test::read_file(temp / "big.tar.gz");
    std::size_t given = 0;
    const ByteSource source = [&](std::span<unsigned char> into) -> std::expected<std::size_t, std::string> {
        const std::size_t count = std::min(into.size(), archive.size() - given);
        std::copy_n(archive.data() + given, count, into.data());
        given += count;
        return count;
    };
    bool writers_made = false;

    const auto unpacked =
        UnpackedArchive::unpack_tar_gz(source, 100000, [&] { writers_made = true; }, target, root);

    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), "Cannot extract tar.gz: unpacks to more than 100000 bytes");
    EXPECT_TRUE(writers_made);
    EXPECT_EQ(snapshot(target), previous);
    expect_no_leftovers();
}

TEST_F(TarInstall, ReplacesThePreviousInstallationWholesale) {
    install_previous();
    fs::permissions(target / "bin", fs::perms(0555));  // an old read-only folder does not block the swap
    const fs::path archive = temp / "jre.tgz";
    test::make_tar_gz(archive, "f('new.txt', b'next release')");

    ASSERT_TRUE(install_archive(archive, target, root));

    // Neither old.txt nor bin may appear: the new tree takes the place of the old one and is not
    // merged into it.
    EXPECT_EQ(snapshot(target), (Tree{{"new.txt", file_entry("next release", 0644)}}));
    expect_no_leftovers();
}

TEST_F(TarInstall, FormatFollowsTheLowerCasedEnding) {
    // The four archives share one target, so from the second round on each install also replaces
    // the one before.
    for (const std::string name : {"a.tar.gz", "b.TGZ", "c.Tar.Gz", "d.tgz"}) {
        SCOPED_TRACE(name);
        test::make_tar_gz(temp / name, "f('x', b'1')");
        ASSERT_TRUE(install_archive(temp / name, target, root));
        EXPECT_EQ(test::read_file(target / "x"), "1");
    }
}

// Programs are known by their first four bytes as unpacked: a sparse file's
// leading hole reads as zeros.
TEST_F(TarInstall, SparseFilesAreJudgedByTheirFirstBytes) {
    const fs::path source = temp / "source";
    fs::create_directories(source);
    // "program" has the signature at offset 0, then a hole up to 1 MiB. "holey" has its hole first
    // and the same signature at 1 MiB, where it must not count.
    test::run_tool({"/usr/bin/python3", "-c",
                    "import sys\n"
                    "with open(sys.argv[1] + '/program', 'wb') as f:\n"
                    "    f.write(b'\\x7fELF'); f.seek(1 << 20); f.write(b'end')\n"
                    "with open(sys.argv[1] + '/holey', 'wb') as f: f.seek(1 << 20); f.write(b'\\x7fELF')\n",
                    source.string()});
    fs::permissions(source / "program", fs::perms(0644));
    fs::permissions(source / "holey", fs::perms(0644));
    const fs::path archive = temp / "sparse.tar.gz";
    // With -S tar records the holes and stores only the data between them, so the first stored
    // bytes of "holey" are the signature although the file itself starts with zeros.
    test::run_tool({"/usr/bin/tar", "-czSf", archive.string(), "program", "holey"}, source);

    ASSERT_TRUE(install_archive(archive, target, root));

    EXPECT_EQ(snapshot(target), (Tree{{"program", file_entry(test::read_file(source / "program"), 0755)},
                                      {"holey", file_entry(test::read_file(source / "holey"), masked(0644))}}));
}

// GNU tar stores a path given twice as a hard link to itself; the file from
// the first entry stays.
TEST_F(TarInstall, APathGivenTwiceToGnuTarInstallsOnce) {
    const fs::path source = temp / "source";
    test::write_file(source / "f", "once");
    const fs::path archive = temp / "twice.tar.gz";
    test::run_tool({"/usr/bin/tar", "-czf", archive.string(), "f", "f"}, source);

    const auto installed = install_archive(archive, target, root);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(snapshot(target), (Tree{{"f", file_entry("once", 0644)}}));
    // The repeated entry is still reported, even though the file is installed and nothing is lost.
    EXPECT_EQ(installed->skipped, (std::vector<SkippedEntry>{{"f", "a hard link to itself"}}));
    expect_no_leftovers();
}

// One archive in which some entries may be left out: what it contains, which entries must be
// reported with which reason, and the tree that must result.
struct SkipCase {
    const char* name;
    const char* members;  // Python tarfile calls, see make_tar_gz
    std::vector<SkippedEntry> skipped;
    Tree installed;
};

class TarSkips : public TarInstall, public ::testing::WithParamInterface<SkipCase> {};

// Nothing is dropped in silence: every entry a rule skips comes back named,
// with the rule, for the log; the rest of the archive installs.
TEST_P(TarSkips, EverySkippedEntryIsNamedWithItsRule) {
    const fs::path archive = temp / "skips.tar.gz";
    test::make_tar_gz(archive, GetParam().members);

    const auto installed = install_archive(archive, target, root);

    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->skipped, GetParam().skipped);
    // The two agree because these rows stay below the number of entries that are named. Past
    // twenty, the count goes on while the list does not.
    EXPECT_EQ(installed->skipped_count, GetParam().skipped.size());
    EXPECT_EQ(snapshot(target), GetParam().installed);
    // Seen from the target, both "../escaped" and "a/../../escaped" would land here, next to the
    // component's folder.
    EXPECT_FALSE(fs::exists(root / "escaped"));
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarSkips,
    ::testing::Values(
        SkipCase{"DotDotComponent", "f('../escaped', b'no')\nf('a/../../escaped', b'no')\nf('kept', b'k')",
                 {{"../escaped", "its name has a \"..\" component"},
                  {"a/../../escaped", "its name has a \"..\" component"}},
                 {{"kept", file_entry("k", 0644)}}},
        SkipCase{"HardLinkLeavingTheFolder", "f('kept', b'k')\nhard('stolen', '../outside/victim')",
                 {{"stolen", "its link target \"../outside/victim\" lies outside the folder"}},
                 {{"kept", file_entry("k", 0644)}}},
        SkipCase{"Fifo", "fifo('pipe')\nf('kept', b'k')", {{"pipe", "a FIFO"}}, {{"kept", file_entry("k", 0644)}}},
        SkipCase{"Device", "dev('tty')\nf('kept', b'k')", {{"tty", "a character device"}},
                 {{"kept", file_entry("k", 0644)}}},
        SkipCase{"HardLinkToItself", "f('f', b'once')\nhard('./f', 'f')", {{"./f", "a hard link to itself"}},
                 {{"f", file_entry("once", 0644)}}},
        // "./" names the folder being unpacked into: nothing is left out.
        SkipCase{"TheFolderItselfIsNoSkip", "d('./')\nf('./kept', b'k')", {}, {{"kept", file_entry("k", 0644)}}},
        // A file there would stand where the folder is: it is left out, and said.
        SkipCase{"AFileNamedTheFolderItself", "f('.', b'data')\nf('kept', b'k')",
                 {{".", "it names the folder itself"}},
                 {{"kept", file_entry("k", 0644)}}}),
    vdk::test::by_name);

TEST_F(TarInstall, SkippedEntriesAreNamedUpToTwentyThenCounted) {
    const fs::path archive = temp / "pipes.tar.gz";
    // Creates pipe00 to pipe24, five more than are named one by one.
    test::make_tar_gz(archive, "for i in range(25): fifo('pipe%02d' % i)");

    const auto installed = install_archive(archive, target, root);

    ASSERT_TRUE(installed) << installed.error();
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        // Pads the number to two digits as "%02d" does, so 7 gives "pipe07".
        expected.push_back("entry \"pipe" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\" skipped: a FIFO");
    }
    // 25 skipped less 20 named leaves 5 for the closing line, which also gives the total.
    expected.push_back("5 more entries skipped (25 in all)");
    EXPECT_EQ(omission_lines(*installed), expected);
}

struct TrailerCut {
    const char* name;
    std::size_t missing;  // bytes cut off the end
};

class TarCutInTrailer : public TarInstall, public ::testing::WithParamInterface<TrailerCut> {};

// The gzip trailer (check value and length, 8 bytes) cut short is named as
// such, never "unknown error".
TEST_P(TarCutInTrailer, FailsWithAReason) {
    install_previous();
    test::write_file(temp / "source" / "f", "content");
    test::run_tool({"/usr/bin/tar", "-czf", (temp / "whole.tar.gz").string(), "-C", (temp / "source").string(), "f"});
    const std::string whole = test::read_file(temp / "whole.tar.gz");
    // Only the trailer is shortened, so the compressed data is complete in every row and the
    // install must fail even though the file's content could be unpacked.
    test::write_file(temp / "cut.tar.gz", whole.substr(0, whole.size() - GetParam().missing));

    const auto installed = install_archive(temp / "cut.tar.gz", target, root);

    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Cannot extract tar.gz: unexpected end of data");
    EXPECT_EQ(snapshot(target), previous);
    expect_no_leftovers();
}

// The trailer is four bytes of check value, then four of length. Cutting 1 leaves a partial
// length, 4 removes the length, 7 leaves one byte of the check value and 8 leaves nothing of the
// trailer.
INSTANTIATE_TEST_SUITE_P(Cases, TarCutInTrailer,
                         ::testing::Values(TrailerCut{"LastByte", 1}, TrailerCut{"LengthField", 4},
                                           TrailerCut{"IntoCheckValue", 7}, TrailerCut{"WholeTrailer", 8}),
                         vdk::test::by_name);

// A gzip stream may be several members one after another (gzip of each
// piece, concatenated): each member's bytes are the archive's, and bytes
// after the last member that are no gzip header are ignored, as gzip does.
TEST_F(TarInstall, EveryMemberOfTheGzipStreamIsUnpackedAndBytesAfterTheLastAreIgnored) {
    make_two_members(temp / "two.tar.gz", "result = bytes(members[0] + members[1]) + b'not gzip'");

    const auto installed = install_archive(temp / "two.tar.gz", target, root);

    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(target), (Tree{{"first", file_entry(std::string(50000, 'a'), 0644)},
                                      {"second", file_entry("the second file", 0644)}}));
}

struct TrailerDamage {
    const char* name;
    int member;          // whose trailer: 0 the first of two members, 1 the second
    std::size_t offset;  // into that trailer: 0-3 the CRC-32, 4-7 the length
};

class TarDamagedTrailer : public TarInstall, public ::testing::WithParamInterface<TrailerDamage> {};

// Every member's trailer is checked: one byte changed in a CRC-32 or a
// length refuses the archive, whether or not the archive's entries were
// already all read when the damaged member ended.
TEST_P(TarDamagedTrailer, IsRefused) {
    install_previous();
    const std::string member = std::to_string(GetParam().member);
    const std::string at = "len(members[" + member + "]) - 8 + " + std::to_string(GetParam().offset);
    make_two_members(temp / "bad.tar.gz", "members[" + member + "][" + at + "] ^= 0x01\nresult = bytes(members[0] + members[1])");

    const auto installed = install_archive(temp / "bad.tar.gz", target, root);

    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("Cannot extract tar.gz: ")) << installed.error();
    EXPECT_TRUE(installed.error().ends_with("incorrect data check (CRC-32 or length in the trailer)"))
        << installed.error();
    EXPECT_EQ(snapshot(target), previous);
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(Cases, TarDamagedTrailer,
                         ::testing::Values(TrailerDamage{"LastMemberCheckValue", 1, 0},
                                           TrailerDamage{"LastMemberCheckValueHighByte", 1, 3},
                                           TrailerDamage{"LastMemberLength", 1, 4},
                                           TrailerDamage{"LastMemberLengthHighByte", 1, 7},
                                           TrailerDamage{"FirstMemberCheckValue", 0, 2},
                                           TrailerDamage{"FirstMemberLength", 0, 5}),
                         vdk::test::by_name);

// Regular files are written on several threads where the machine has the
// cores, yet the result is the archive's: a name given twice ends with the
// later entry, two names that differ in case only are two files, links and
// folders land in their place in the order (a hard link to a file written
// just before it, a link replaced by a file and a file by a link), and of
// two failing entries the earlier in the archive is the one reported
// although the later one fails on the reading thread without waiting.
TEST_F(TarInstall, FilesWrittenAtOnceEndAsTheArchiveOrdersThem) {
    std::string members;
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        members += "f('part" + std::to_string(i % 5) + "/file" + n + ".txt', b'content " + n + "' * " +
                   std::to_string(1 + i * 997) + ")\n";
    }
    members += R"(f('doc/index.html', b'lower')
f('doc/Index.html', b'upper')
f('twice.txt', b'earlier' * 100000)
f('part1/more.txt', b'more')
f('twice.txt', b'later')
f('linked-to', b'the target')
hard('second-name', 'linked-to')
sym('was-link', 'part1/more.txt')
f('was-link', b'a file now')
f('was-file', b'a file before')
sym('was-file', 'part1/more.txt')
d('late-folder')
f('late-folder/inside', b'inside')
)";
    test::make_tar_gz(temp / "app.tar.gz", members);

    ASSERT_EQ(test::error_of(install_archive(temp / "app.tar.gz", target, root)), "");

    EXPECT_EQ(test::read_file(target / "twice.txt"), "later");
    EXPECT_EQ(test::read_file(target / "doc/index.html"), "lower");
    EXPECT_EQ(test::read_file(target / "doc/Index.html"), "upper");
    EXPECT_EQ(test::read_file(target / "second-name"), "the target");
    EXPECT_TRUE(fs::equivalent(target / "second-name", target / "linked-to"));
    EXPECT_EQ(test::read_file(target / "was-link"), "a file now");
    EXPECT_FALSE(fs::is_symlink(target / "was-link"));
    EXPECT_EQ(fs::read_symlink(target / "was-file"), "part1/more.txt");
    EXPECT_EQ(test::read_file(target / "late-folder/inside"), "inside");
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        std::string expected;
        for (int k = 0; k < 1 + i * 997; ++k) expected += "content " + n;
        EXPECT_EQ(test::read_file(target / ("part" + std::to_string(i % 5)) / ("file" + n + ".txt")), expected) << n;
    }

    std::string failing = "f('big.bin', b'x' * (16 << 20))\nf('" + std::string(300, 'n') + "', b'too long a name')\n";
    for (int i = 0; i < 40; ++i) failing += "f('small" + std::to_string(i) + ".txt', b'small')\n";
    failing += "hard('dangling', 'missing')\n";
    test::make_tar_gz(temp / "broken.tar.gz", failing);

    const auto refused = install_archive(temp / "broken.tar.gz", target, root);

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot extract tar.gz: " + std::string(300, 'n') + ": File name too long");
    EXPECT_EQ(test::read_file(target / "twice.txt"), "later");
    expect_no_leftovers();
}

// Entry names are cleaned, not refused: a leading "/" is dropped and an entry
// with a ".." component is skipped while extraction goes on. So are entries
// that are neither files, folders nor links, hard links to their own name
// once cleaned, and set-id or sticky bits.
TEST_F(TarInstall, CleansNamesSkipsStrangeEntriesAndDropsSpecialModeBits) {
    const fs::path archive = temp / "names.tar.gz";
    // Both names in the last entry clean to "last", so it is a hard link to itself and the file
    // written just before must survive. "abs" and "dot" have no folder entries of their own and
    // have to be created for the files in them.
    test::make_tar_gz(archive, R"(
f('/abs/file', b'absolute')
f('../escaped', b'no')
f('a/../../escaped-too', b'no')
hard('linked', '../outside/victim')
f('./dot/./file', b'dotted')
fifo('pipe')
f('suid', b'run me', 0o4755)
d('shared', 0o1777)
f('last', b'still extracted')
hard('./last', '/last')
)");
    test::write_file(outside / "victim", "untouched");

    ASSERT_TRUE(install_archive(archive, target, root));

    // 0o4755 loses its set-id bit and becomes 0755; 0o1777 loses the sticky bit and becomes 0777
    // before masking.
    const Tree expected{
        {"abs", folder_entry(0755)},          {"abs/file", file_entry("absolute", 0644)},
        {"dot", folder_entry(0755)},          {"dot/file", file_entry("dotted", 0644)},
        {"suid", file_entry("run me", 0755)}, {"shared", folder_entry(masked(0777))},
        {"last", file_entry("still extracted", 0644)},
    };
    EXPECT_EQ(snapshot(target), expected);
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_FALSE(fs::exists(temp / "home" / "escaped-too"));
    EXPECT_EQ(test::read_file(outside / "victim"), "untouched");
    // A hard link to this file would leave its text unchanged and show only here, as a count of 2.
    EXPECT_EQ(fs::hard_link_count(outside / "victim"), 1u);
}

// One archive that must be refused. The word OUTSIDE in its members stands for the path of the
// outside folder, which is known only when the test runs.
struct Refusal {
    const char* name;
    const char* members;  // Python tarfile calls, see make_tar_gz
    const char* message;  // after "Cannot extract tar.gz: ": the entry and the reason
};

class TarRefusal : public TarInstall, public ::testing::WithParamInterface<Refusal> {};

// Every refused archive gives the tar message, writes nothing outside the
// component's folder and leaves the previous installation as it was.
TEST_P(TarRefusal, FailsWithoutTouchingThePreviousInstallationOrAnythingOutside) {
    install_previous();
    test::write_file(outside / "victim", "untouched");
    fs::permissions(outside / "victim", fs::perms(0600));
    const fs::path archive = temp / "bad.tar.gz";
    std::string members = GetParam().members;
    // Each search starts again at the front, so the loop relies on the inserted path not
    // containing the word OUTSIDE itself. The 7 is the length of that word.
    for (std::size_t at = members.find("OUTSIDE"); at != std::string::npos; at = members.find("OUTSIDE")) {
        members.replace(at, 7, outside.string());
    }
    test::make_tar_gz(archive, members);
    // Remembered because a hard link to the system's file would raise this count without changing
    // its contents.
    const auto passwd_links = fs::hard_link_count("/etc/passwd");

    const auto installed = install_archive(archive, target, root);

    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), std::string("Cannot extract tar.gz: ") + GetParam().message);
    // Unpacking goes on in a staging folder; the message has to name the archive's entry and not
    // that temporary path.
    EXPECT_EQ(installed.error().find(".staging"), std::string::npos) << installed.error();
    EXPECT_EQ(snapshot(target), previous);
    // Comparing the whole folder catches a new file beside the victim as well as a change to its
    // text or mode.
    EXPECT_EQ(snapshot(outside), (Tree{{"victim", file_entry("untouched", 0600)}}));
    EXPECT_EQ(fs::hard_link_count("/etc/passwd"), passwd_links);
    expect_no_leftovers();
}

// The symlinks themselves are allowed; it is the later entry passing through one that is refused.
// "/etc/passwd" loses its leading slash and is looked up inside the folder, where no such file
// exists, hence its message. The last two rows clash within the archive: a file used as a folder,
// and a file meant to replace a folder that is not empty.
INSTANTIATE_TEST_SUITE_P(
    Escapes, TarRefusal,
    ::testing::Values(
        Refusal{"SymlinkThenWriteThroughIt", "sym('evil', 'OUTSIDE')\nf('evil/victim', b'owned')",
                "evil/victim: Cannot extract through symlink evil/victim"},
        Refusal{"RelativeSymlinkThenWriteThroughIt", "sym('up', '../../../outside')\nf('up/victim', b'owned')",
                "up/victim: Cannot extract through symlink up/victim"},
        Refusal{"NestedSymlinkThenWrite", "d('a')\nsym('a/b', 'OUTSIDE')\nf('a/b/new', b'owned')",
                "a/b/new: Cannot extract through symlink a/b/new"},
        Refusal{"SymlinkThenFolderThroughIt", "sym('evil', 'OUTSIDE')\nd('evil/sub')",
                "evil/sub: Cannot extract through symlink evil/sub"},
        Refusal{"HardLinkThroughASymlink", "sym('evil', 'OUTSIDE')\nhard('stolen', 'evil/victim')",
                "stolen: Cannot extract through symlink evil/victim"},
        Refusal{"HardLinkToSystemFile", "hard('passwd', '/etc/passwd')", "passwd: No such file or directory"},
        Refusal{"HardLinkToAMissingEntry", "f('a', b'1')\nhard('b', 'missing')", "b: No such file or directory"},
        Refusal{"FileWhereAFolderMustGo", "f('a', b'1')\nf('a/b', b'2')", "a/b: Not a directory"},
        Refusal{"FileOverAFolder", "f('a/b', b'1')\nf('a', b'2')", "a: Directory not empty"}),
    vdk::test::by_name);

TEST_F(TarInstall, DamagedArchivesFailAndLeaveThePreviousInstallation) {
    // The large entry unpacks to 256 * 4000 = 1024000 bytes, so damage in the middle strikes after
    // extraction has begun.
    test::make_tar_gz(temp / "good.tar.gz", "f('big', bytes(range(256)) * 4000)\nf('after', b'x')");
    const std::string good = test::read_file(temp / "good.tar.gz");
    // A valid gzip stream whose 1200 bytes are no tar archive, so decompression succeeds and the
    // format check has to fail.
    test::run_tool({"/usr/bin/python3", "-c", "import gzip, sys; open(sys.argv[1], 'wb').write(gzip.compress(b'no tar here ' * 100))",
                    (temp / "text.gz").string()});
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    // XOR with a value other than zero is certain to change the byte, and the file keeps its
    // length.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    const Case cases[] = {
        {"cut in half", good.substr(0, good.size() / 2)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"one byte changed", flipped},
        {"not gzip at all", "this is plain text, not an archive"},
        {"empty file", ""},
        {"gzip of text that is no tar", test::read_file(temp / "text.gz")},
    };
    // Put in place once for all rounds: each failed attempt must leave it intact for the next.
    install_previous();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(temp / "bad.tar.gz", c.bytes);
        const auto installed = install_archive(temp / "bad.tar.gz", target, root);
        ASSERT_FALSE(installed);
        // The reason differs with the kind of damage, so only the common start is required.
        EXPECT_TRUE(installed.error().starts_with("Cannot extract tar.gz: ")) << installed.error();
        EXPECT_EQ(snapshot(target), previous);
        expect_no_leftovers();
    }
}

TEST_F(TarInstall, ChecksBeforeTouchingThePreviousInstallation) {
    install_previous();
    // Made by the same helper as the valid archives, so the ending of the name is what gets it
    // refused.
    test::make_tar_gz(temp / "component.tar.bz2", "f('x', b'1')");
    auto installed = install_archive(temp / "component.tar.bz2", target, root);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Unknown archive format: " + (temp / "component.tar.bz2").string());
    EXPECT_EQ(snapshot(target), previous);

    // The ending is accepted this time and opening the file fails, which must also happen before
    // the previous installation is touched.
    installed = install_archive(temp / "missing.tar.gz", target, root);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Cannot open " + (temp / "missing.tar.gz").string() + ": No such file or directory");
    EXPECT_EQ(snapshot(target), previous);
    expect_no_leftovers();
}

// A download is unpacked by the kind the manifest gave it, whatever its name
// says; no kind at all is refused as a name of no known format is.
TEST_F(TarInstall, TheKindHandedInDecidesNotTheFileName) {
    install_previous();
    test::make_tar_gz(temp / "component.ZIP", "f('x', b'1')");
    ASSERT_EQ(test::error_of(install_archive(temp / "component.ZIP", ArchiveFormat::TarGz, target, root)), "");
    EXPECT_EQ(test::read_file(target / "x"), "1");

    const auto refused = install_archive(temp / "component.ZIP", std::nullopt, target, root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown archive format: " + (temp / "component.ZIP").string());
    expect_no_leftovers();
}

// Only a folder can be replaced as an earlier installation. A plain file at that path ends the
// install with an error and keeps its contents.
TEST_F(TarInstall, AFileStandingAtTheTargetCannotBeRemoved) {
    test::write_file(target, "a file, not a folder");
    test::make_tar_gz(temp / "component.tar.gz", "f('x', b'1')");
    const auto installed = install_archive(temp / "component.tar.gz", target, root);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Cannot remove " + target.string() + ": Not a directory");
    EXPECT_EQ(test::read_file(target), "a file, not a folder");
}

}  // namespace
}  // namespace vdk
