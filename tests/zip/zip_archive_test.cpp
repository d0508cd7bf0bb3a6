/*
 * Puts the ZIP reader through archives made on the spot by the zip tool or a Python fixture
 * script, plus a few inputs that are no archive. Each test works in its own TempDir: it prepares
 * the input, calls Archive::open, and reads entries either through read_entry or with an
 * EntryReader of its own. Failures come back as values carrying a text, so a result is checked
 * before it is used. The damage tests alter or cut the finished archive between the tool's run and
 * the open.
 */
#include "zip/zip_archive.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "zip_test_support.hpp"

namespace vdk::zip {
namespace {

using vdk::test::read_file;
using vdk::test::TempDir;
using vdk::test::write_file;
using namespace vdk::zip::test;

struct ZipToolCase {
    const char* name;
    const char* level;
    // The method number entries under bin/ must carry: 0 is stored, 8 is deflate.
    std::uint16_t method;
};

class ZipToolArchives : public ::testing::TestWithParam<ZipToolCase> {};

TEST_P(ZipToolArchives, DecompressesEveryEntryByteForByte) {
    TempDir dir;
    const auto tree = dir / "tree";
    const std::map<std::string, std::string> files = {
        {"empty.txt", ""},
        {"small.txt", "hello, world\n"},
        {"bin/large.dat", make_payload(700 * 1024, 7)},
        {"bin/other.dat", make_payload(20000, 9)},
    };
    for (const auto& [name, content] : files) write_file(tree / name, content);
    // Sets executable bits that a newly written file would not have, so the mode check below
    // cannot pass on a default.
    std::filesystem::permissions(tree / "bin/large.dat", std::filesystem::perms(0755));
    run_tool({"zip", "-q", "-r", "-X", GetParam().level, (dir / "a.zip").string(), "."}, tree);

    auto archive = Archive::open(dir / "a.zip");
    ASSERT_TRUE(archive) << archive.error();
    std::size_t files_seen = 0;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        const EntryInfo& info = archive->info(i);
        // The high byte names the system that made the entry; 3 is Unix, for which the upper 16
        // bits of the external attributes hold the file mode.
        EXPECT_EQ(info.version_made_by >> 8, 3) << info.name;
        // zip -r also adds entries for folders, such as bin/, which have no counterpart in the
        // map.
        if (info.name.ends_with("/")) continue;
        ASSERT_TRUE(files.contains(info.name)) << info.name;
        if (info.name.starts_with("bin/")) {  // zip stores what does not shrink
            EXPECT_EQ(info.method, GetParam().method) << info.name;
        }
        auto data = read_entry(*archive, i);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(*data, files.at(info.name)) << info.name;
        if (info.name == "bin/large.dat") {
            // The shift leaves the Unix mode, 0100755 for this regular file; the mask drops the
            // file type and keeps 0755.
            EXPECT_EQ((info.external_attributes >> 16) & 0777, 0755u);
        }
        ++files_seen;
    }
    // The loop checks only entries that are present; the count catches one that is missing.
    EXPECT_EQ(files_seen, files.size());
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipToolArchives,
                         ::testing::Values(ZipToolCase{"stored", "-0", 0}, ZipToolCase{"deflate", "-9", 8}),
                         vdk::test::by_name);

// A zip made by the zip tool with a single stored entry, for damage tests.
std::filesystem::path stored_zip(const TempDir& dir, const std::string& content) {
    write_file(dir / "in/data.txt", content);
    run_tool({"zip", "-q", "-0", "-X", (dir / "s.zip").string(), "data.txt"}, dir / "in");
    return dir / "s.zip";
}

TEST(ZipReader, ReportsCrcMismatchAtTheEndOfTheEntry) {
    TempDir dir;
    const auto path = stored_zip(dir, "some stored content");
    std::string bytes = read_file(path);
    const auto at = bytes.find("stored");
    ASSERT_NE(at, std::string::npos);
    // One letter changes case and the length stays the same, so sizes and offsets still agree and
    // only the checksum can tell. The content is stored uncompressed, which is why it can be found
    // and edited in the raw bytes.
    bytes[at] = 'S';
    write_file(path, bytes);

    auto archive = Archive::open(path);
    ASSERT_TRUE(archive) << archive.error();
    auto data = read_entry(*archive, 0);
    ASSERT_FALSE(data);
    EXPECT_PRED2(contains, data.error(), "CRC-32 mismatch");
    EXPECT_PRED2(contains, data.error(), "data.txt");
}

TEST(ZipReader, FailsOnEveryTruncationOfAnArchive) {
    TempDir dir;
    write_file(dir / "in/a.txt", make_payload(5000, 1));
    run_tool({"zip", "-q", "-9", "-X", (dir / "full.zip").string(), "a.txt"}, dir / "in");
    const std::string bytes = read_file(dir / "full.zip");
    // Tries every length near both ends and every 97th between. A jump starts at least 128 bytes
    // before the end and so lands at least 31 before it, which means no cut inside the 22-byte end
    // record is skipped.
    for (std::size_t length = 0; length < bytes.size(); length += (length < 64 || bytes.size() - length < 128) ? 1 : 97) {
        write_file(dir / "cut.zip", bytes.substr(0, length));
        auto archive = Archive::open(dir / "cut.zip");
        // A refusal at open already counts as failure; an archive that does open must have a
        // failing entry or list none.
        if (!archive) continue;
        bool failed = false;
        for (std::size_t i = 0; i < archive->entry_count(); ++i) failed = failed || !read_entry(*archive, i);
        EXPECT_TRUE(failed || archive->entry_count() == 0) << "cut at " << length;
    }
}

TEST(ZipReader, EntryInflatingPastItsDeclaredSizeFailsWithoutHandingOutTheExcess) {
    TempDir dir;
    write_file(dir / "in/zeros", std::string(4 << 20, '\0'));
    run_tool({"python3", fixture_writer().string(), "understated", (dir / "bomb.zip").string(), "zeros=zeros"},
             dir / "in");
    auto archive = Archive::open(dir / "bomb.zip");
    ASSERT_TRUE(archive) << archive.error();
    auto reader = archive->entry(0);
    ASSERT_TRUE(reader) << reader.error();
    // The buffer holds more than the 1000 bytes allowed below, so excess handed out by even the
    // first read would show in the sum.
    std::vector<unsigned char> buffer(8192);
    std::uint64_t handed_out = 0;
    std::expected<std::size_t, std::string> got;
    while ((got = reader->read(buffer)) && *got > 0) handed_out += *got;
    // The loop also stops on a read of 0, which leaves a value in got; this tells a normal end
    // from the failure.
    ASSERT_FALSE(got);
    EXPECT_PRED2(contains, got.error(), "larger than the declared size");
    EXPECT_LE(handed_out, 1000u);
}

TEST(ZipReader, RefusesFilesThatAreNotArchives) {
    TempDir dir;
    // At 65 bytes the text is longer than an end record, while "PK" is shorter than one;
    // missing.zip is never written.
    write_file(dir / "text.zip", "this is not an archive at all, just some text that is long enough");
    write_file(dir / "short.zip", "PK");
    for (const char* name : {"text.zip", "short.zip", "missing.zip"}) {
        auto archive = Archive::open(dir / name);
        ASSERT_FALSE(archive) << name;
        EXPECT_FALSE(archive.error().empty());
    }
    EXPECT_PRED2(contains, Archive::open(dir / "missing.zip").error(), "Cannot open ");
}

TEST(ZipReader, ReaderOutlivesItsArchiveAndMoves) {
    TempDir dir;
    const auto path = stored_zip(dir, "kept alive by the reader");
    // Declared outside the block and filled inside it, so that the archive is destroyed while the
    // reader lives on.
    std::optional<EntryReader> reader;
    {
        auto archive = Archive::open(path);
        ASSERT_TRUE(archive);
        auto opened = archive->entry(0);
        ASSERT_TRUE(opened);
        reader.emplace(std::move(*opened));
    }
    EntryReader moved = std::move(*reader);
    std::vector<unsigned char> buffer(64);
    auto got = moved.read(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*got)), "kept alive by the reader");
    // A second read must report the end with 0; the 99 keeps an error from passing as that.
    EXPECT_EQ(moved.read(buffer).value_or(99), 0u);
    EXPECT_EQ(moved.info().name, "data.txt");
}

}  // namespace
}  // namespace vdk::zip
