// Archives from other readers' test suites, read with this reader. The
// installer's own rules (name cleaning, links as files) sit on top of this;
// here the question is what the reader itself accepts, decodes and refuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "common/sha256.hpp"
#include "support/corpus.hpp"
#include "support/param_name.hpp"
#include "zip/zip_archive.hpp"
#include "zip_test_support.hpp"

namespace vdk::zip {
namespace {

using namespace vdk::zip::test;

// Reads means every entry decodes, OpenFails that Archive::open refuses the file, and EntryFails
// that it opens but at least one entry cannot be read.
enum class Outcome { Reads, OpenFails, EntryFails };

struct CorpusCase {
    const char* file;
    Outcome outcome;
    const char* text;  // part of the reader's text on failure
    const char* why;   // where the outcome differs from the corpus's expectation
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.file; }

const std::filesystem::path kCorpus = vdk::test::corpus_archives_dir();

// The cases come from this table, not from the corpus folder, so they are registered whether or
// not the corpus is there. A row needs a reason in its last field when this reader accepts what
// the corpus expects to fail.
const CorpusCase kCases[] = {
    {"go-no-datadesc-sig.zip", Outcome::Reads, "", ""},
    {"go_zip_cve_2021_27919.zip", Outcome::Reads, "",
     "the reader hands out the raw name '../test.txt'; the installer cleans it into the target"},
    {"go_zip_cve_2021_33196.zip", Outcome::OpenFails, "does not fit the central directory", ""},
    {"go_zip_cve_2021_41772.zip", Outcome::Reads, "",
     "the reader hands out the raw absolute names; the installer cleans them into the target"},
    {"test_read_format_zip.zip", Outcome::EntryFails, "CRC-32 mismatch", ""},
    {"test_read_format_zip_7075_utf8_paths.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_bzip2.zipx", Outcome::Reads, "", ""},
    {"test_read_format_zip_deflate64.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_encryption_partially.zip", Outcome::EntryFails, "encrypted entries are not supported", ""},
    {"test_read_format_zip_implode.zip", Outcome::EntryFails, "unsupported compression method 6", ""},
    {"test_read_format_zip_length_at_end.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_lzma.zipx", Outcome::Reads, "", ""},
    {"test_read_format_zip_malformed1.zip", Outcome::OpenFails, "no end-of-central-directory record", ""},
    {"test_read_format_zip_msdos.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_padded3.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_sfx", Outcome::Reads, "", ""},
    {"test_read_format_zip_size_exceeds_declared_deflate.zip", Outcome::EntryFails, "larger than the declared size",
     ""},
    {"test_read_format_zip_symlink.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_symlink_deflate_descriptor.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_traditional_encryption_data.zip", Outcome::EntryFails,
     "encrypted entries are not supported", ""},
    {"test_read_format_zip_uncompressed_size_off_by_4gib.zip", Outcome::EntryFails, "size mismatch", ""},
    {"test_read_format_zip_utf8_paths.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_winzip_aes128.zip", Outcome::EntryFails, "encrypted entries are not supported", ""},
    {"test_read_format_zip_with_invalid_traditional_eocd.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_zero_stored_size.zip", Outcome::EntryFails, "size mismatch", ""},
    {"test_read_format_zip_zip64a.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_zip64b.zip", Outcome::Reads, "", ""},
    {"test_read_format_zip_xz_multi.zipx", Outcome::Reads, "", ""},
    {"test_read_format_zip_zstd.zipx", Outcome::Reads, "", ""},
};

// Parses the file anew on each call and returns a copy of the "archives" part, keyed by file name.
// A file that cannot be opened makes parse throw, so callers put the skip macro first.
nlohmann::json expectations() {
    std::ifstream in(kCorpus / "expected.json");
    return nlohmann::json::parse(in)["archives"];
}

class CorpusArchives : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusArchives, ReaderOutcomeIsAsStated) {
    VDK_SKIP_WITHOUT_CORPUS();
    const CorpusCase& c = GetParam();
    // at() throws for a name that expected.json does not have, so a row without an expectation
    // fails its test.
    const auto expected = expectations().at(c.file).at("expected");
    auto archive = Archive::open(kCorpus / c.file);
    if (c.outcome == Outcome::OpenFails) {
        ASSERT_FALSE(archive) << c.file << " opened with " << archive->entry_count() << " entries";
        EXPECT_PRED2(contains, archive.error(), c.text);
        return;
    }
    ASSERT_TRUE(archive) << archive.error();
    std::string first_error;
    std::map<std::string, std::string> contents;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto data = read_entry(*archive, i);
        if (!data) {
            // Reading goes on after a failure, but only the first text is kept, and that is the
            // one an EntryFails row is compared with.
            if (first_error.empty()) first_error = data.error();
            continue;
        }
        std::string name = archive->info(i).name;
        // A folder entry such as "a/" is filed as "a", the form in which it is looked up below. If
        // two entries share a name, the later one replaces the earlier in the map.
        if (name.ends_with("/")) name.pop_back();
        contents[name] = *data;
    }
    if (c.outcome == Outcome::EntryFails) {
        EXPECT_PRED2(contains, first_error, c.text);
        // There is no exception by reason here: if this reader fails on an entry, the corpus must
        // expect failure too.
        EXPECT_FALSE(expected.at("ok").get<bool>()) << "the corpus expects success: " << c.why;
        return;
    }
    ASSERT_EQ(first_error, "");
    // Only the two rows with a reason can pass this check. Their contents are not compared,
    // because the corpus gives a failure as the expected result.
    if (!expected.at("ok").get<bool>()) {
        EXPECT_STRNE(c.why, "") << c.file << ": the corpus expects failure and no reason is given";
        return;
    }
    // The corpus's list drives the comparison: each path in it must be in the archive, with the
    // right content.
    for (const auto& [path, entry] : expected.at("entries").items()) {
        ASSERT_TRUE(contents.contains(path)) << c.file << ": no entry " << path;
        const std::string& data = contents.at(path);
        if (entry.contains("sha256")) {
            EXPECT_EQ(sha256_hex(data), entry.at("sha256").get<std::string>()) << c.file << ": " << path;
        } else if (entry.contains("symlink")) {
            // A symbolic link's target is stored as the entry's data, so reading the entry gives
            // the target as text.
            EXPECT_EQ(data, entry.at("symlink").get<std::string>()) << c.file << ": " << path;
        } else {
            // An entry with neither a digest nor a link target must have no data, as is the case
            // for a folder.
            EXPECT_EQ(data, "") << c.file << ": " << path;
        }
    }
}

// Test names may hold only letters, digits and underscores, while these file names have dots and
// hyphens, so they go through param_name.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusArchives, ::testing::ValuesIn(kCases), [](const auto& info) {
    return vdk::test::param_name(info.param.file);
});

// The opposite direction to the cases above: a file added to the corpus fails here until kCases
// has a row for it.
TEST(CorpusArchivesList, EveryZipOfTheCorpusHasACase) {
    VDK_SKIP_WITHOUT_CORPUS();
    std::set<std::string> listed;
    for (const auto& c : kCases) listed.insert(c.file);
    const nlohmann::json all = expectations();
    for (const auto& [file, _] : all.items()) {
        // Whatever is not a tar by its ending counts as a ZIP, which takes in names such as
        // test_read_format_zip_sfx and the .zipx files.
        const bool tar = file.ends_with(".tar.gz") || file.ends_with(".tgz");
        if (!tar) {
            EXPECT_TRUE(listed.contains(file)) << "no case for " << file;
        }
    }
}

TEST(CorpusArchivesList, EveryCutOfAReadableArchiveFails) {
    VDK_SKIP_WITHOUT_CORPUS();
    // Cutting an archive anywhere must give a clear failure, never a crash.
    for (const auto& c : kCases) {
        // An archive that fails when whole would prove nothing by failing when cut.
        if (c.outcome != Outcome::Reads) continue;
        std::ifstream in(kCorpus / c.file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Bytes after the end record (a comment, junk) may go; the record itself may not.
        const std::size_t end_record = bytes.rfind(std::string("PK\x05\x06", 4));
        ASSERT_NE(end_record, std::string::npos) << c.file;
        // The end record has 22 fixed bytes, so the second length drops just its last one: with
        // the record at 1000, bytes up to 1020 stay and 1021 is lost. The first length cuts the
        // file in half.
        for (std::size_t length : {bytes.size() / 2, end_record + 21}) {
            // The process id keeps test processes running side by side from sharing the file;
            // within one process each cut overwrites the last.
            const auto path = std::filesystem::temp_directory_path() / ("vdk-cut-" + std::to_string(::getpid()));
            // The unnamed stream is closed at the end of this statement, so all bytes are written
            // before the archive is opened.
            std::ofstream(path, std::ios::binary) << bytes.substr(0, length);
            auto archive = Archive::open(path);
            bool failed = !archive;
            // The check of archive in the condition keeps a refused open from being dereferenced.
            for (std::size_t i = 0; archive && i < archive->entry_count(); ++i) {
                failed = failed || !read_entry(*archive, i);
            }
            std::filesystem::remove(path);
            EXPECT_TRUE(failed) << c.file << " cut to " << length << " bytes still reads";
        }
    }
}

}  // namespace
}  // namespace vdk::zip
