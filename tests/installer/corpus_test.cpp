// Every archive of the shared conformance corpus, through the installer. Each
// row states the launcher's outcome; where it differs from the corpus's own
// expectation, the row says why in one line.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/corpus.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path corpus_dir() { return test::corpus_archives_dir(); }

// Parsed once, at the first call, and shared by all tests. Call it only after the skip check:
// without the file, the parser gets an empty stream and throws.
const json& corpus_expectations() {
    static const json expectations = [] {
        std::ifstream in(corpus_dir() / "expected.json");
        return json::parse(in).at("archives");
    }();
    return expectations;
}

// One row of the table. The defaults are all nullptr: same name, installs, nothing to explain,
// entries as in the corpus.
struct CorpusCase {
    const char* file;
    // The name the copy is installed under: the format follows the ending, and
    // ".zipx" or no ending at all would be refused before the reader is reached.
    const char* install_as;
    const char* fails_with;  // message prefix, or nullptr when it installs
    const char* why;         // why the outcome differs from the corpus's expectation
    const char* entries;     // what is installed when that differs from the corpus's entries (JSON)
};

void PrintTo(const CorpusCase& row, std::ostream* out) { *out << row.file; }

// For install_as: the copy keeps the corpus's own file name.
constexpr const char* SAME = nullptr;

// The files named here must be exactly the keys of expected.json, which
// CoversEveryArchiveOfTheCorpus checks. A row whose outcome or entries differ from the corpus
// needs its reason in the fourth column, or its test fails.
const CorpusCase CASES[] = {
    {"go-no-datadesc-sig.zip", SAME, nullptr, nullptr, nullptr},
    {"go_zip_cve_2021_27919.zip", SAME, nullptr,
     "names are cleaned, not refused: '../test.txt' lands as test.txt inside the folder",
     R"({"test.txt": {"size": 26}})"},
    {"go_zip_cve_2021_33196.zip", SAME, "Cannot read ZIP: ", nullptr, nullptr},
    {"go_zip_cve_2021_41772.zip", SAME, nullptr,
     "names are cleaned, not refused: '/', '//' and '\\' are the folder itself, '/test.txt' lands as test.txt",
     R"({"test.txt": {"size": 11}})"},
    {"test_bad_header_checksum.tar.gz", SAME, "Cannot extract tar.gz: ", nullptr, nullptr},
    {"test_compat_gtar_1.tgz", SAME, nullptr, nullptr, nullptr},
    {"test_compat_gzip_1.tgz", SAME, nullptr, nullptr, nullptr},
    {"test_compat_gzip_2.tgz", SAME, nullptr, nullptr, nullptr},
    {"test_compat_tar_hardlink_1.tar.gz", SAME, nullptr, nullptr, nullptr},
    {"test_patterns_3.tgz", SAME, nullptr, "a leading '/' in a tar name is dropped, not refused",
     R"({"tmp/foo/bar": {"dir": true}, "tmp/foo/bar/baz": {"dir": true},
         "tmp/foo/baz": {"dir": true}, "tmp/foo/baz/bar": {"dir": true}})"},
    {"test_pax_filename_encoding.tar.gz", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_gtar_sparse_1_17_posix10.tgz", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip.zip", SAME, "Cannot extract file: ", nullptr, nullptr},
    {"test_read_format_zip_7075_utf8_paths.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_bzip2.zipx", "bzip2.zip", nullptr, nullptr, nullptr},
    {"test_read_format_zip_deflate64.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_encryption_partially.zip", SAME, "ZIP entry error: ", nullptr, nullptr},
    {"test_read_format_zip_implode.zip", SAME, "ZIP entry error: ", nullptr, nullptr},
    {"test_read_format_zip_length_at_end.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_lzma.zipx", "lzma.zip", nullptr, nullptr, nullptr},
    {"test_read_format_zip_malformed1.zip", SAME, "Cannot read ZIP: ", nullptr, nullptr},
    // 'def' is a folder by its MS-DOS attribute alone, without a trailing '/'.
    {"test_read_format_zip_msdos.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_padded3.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_sfx", "sfx.zip", nullptr, nullptr, nullptr},
    {"test_read_format_zip_size_exceeds_declared_deflate.zip", SAME, "Cannot extract file: ", nullptr, nullptr},
    {"test_read_format_zip_symlink.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_symlink_deflate_descriptor.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_traditional_encryption_data.zip", SAME, "ZIP entry error: ", nullptr, nullptr},
    {"test_read_format_zip_uncompressed_size_off_by_4gib.zip", SAME, "Cannot extract file: ", nullptr, nullptr},
    {"test_read_format_zip_utf8_paths.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_winzip_aes128.zip", SAME, "ZIP entry error: ", nullptr, nullptr},
    {"test_read_format_zip_with_invalid_traditional_eocd.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_xz_multi.zipx", "xz_multi.zip", nullptr, nullptr, nullptr},
    {"test_read_format_zip_zero_stored_size.zip", SAME, "Cannot extract file: ", nullptr, nullptr},
    {"test_read_format_zip_zip64a.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_zip64b.zip", SAME, nullptr, nullptr, nullptr},
    {"test_read_format_zip_zstd.zipx", "zstd.zip", nullptr, nullptr, nullptr},
    // The hard link names the symbolic link itself; its body and its 04777
    // mode are never applied through it.
    {"test_write_disk_hardlink_to_symlink.tar.gz", SAME, nullptr, nullptr, nullptr},
};

// Two digits make one byte, so "6162" gives "ab". A single digit left at the end is ignored, and
// the test i + 1 < size also holds for an empty string, where size - 1 would wrap around.
std::string hex_to_bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct stat lstat_of(const fs::path& path) {
    // Zeroed first, because a failed lstat leaves it unfilled: a missing path then has mode 0 and
    // passes none of the file type checks below.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// Checks the installed folder against the expected entries, read the
// launcher's way: a ZIP's symbolic link is a file holding the link text.
void expect_installed(const fs::path& target, const json& entries, bool zip) {
    // Collects each path that may exist, for the walk at the end. The first loop finds what is
    // missing or wrong, the walk finds what is there without being expected.
    std::set<fs::path> expected_paths;
    for (const auto& [key, entry] : entries.items()) {
        // With path_hex the name on disk is made of those raw bytes, and the key serves only as a
        // label.
        const fs::path relative = entry.contains("path_hex") ? hex_to_bytes(entry["path_hex"]) : key;
        // An archive may list a file without its folders, so the parents are expected too: "a/b/c"
        // adds "a/b/c", "a/b" and "a". The name has to be relative, because the parent of "/" is
        // "/" again and the loop would not end.
        for (fs::path up = relative; !up.empty(); up = up.parent_path()) expected_paths.insert(up);
        const fs::path path = target / relative;
        SCOPED_TRACE(key);
        const struct stat info = lstat_of(path);
        if (entry.contains("dir")) {
            EXPECT_TRUE(S_ISDIR(info.st_mode));
        } else if (entry.contains("symlink")) {
            const std::string link = entry["symlink"];
            if (zip) {
                EXPECT_TRUE(S_ISREG(info.st_mode));
                EXPECT_EQ(test::read_file(path), link);
            } else {
                // Asserted, not just expected, because read_symlink throws on anything that is not
                // a link.
                ASSERT_TRUE(S_ISLNK(info.st_mode));
                EXPECT_EQ(fs::read_symlink(path).native(), link);
            }
        } else if (entry.contains("hardlink")) {
            // Two names of one file share the inode number. lstat does not follow links, so a hard
            // link to a symbolic link is compared with the link itself.
            const struct stat other = lstat_of(target / entry["hardlink"].get<std::string>());
            EXPECT_EQ(info.st_ino, other.st_ino);
        }
        // Separate from the chain above, so that hard links and a ZIP's link files have their
        // content checked as well. Only a real symbolic link is left out.
        if (entry.contains("size") && !S_ISLNK(info.st_mode)) {
            ASSERT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), entry["size"].get<std::uint64_t>());
            if (entry.contains("sha256")) {
                // A file that cannot be hashed gives an empty string, which matches no digest and
                // fails here.
                EXPECT_EQ(sha256_of_file(path).value_or(""), entry["sha256"]);
            }
        }
    }
    // The iterator does not descend into linked folders by default, so the walk stays inside the
    // target.
    for (const auto& item : fs::recursive_directory_iterator(target)) {
        const fs::path relative = item.path().lexically_relative(target);
        EXPECT_TRUE(expected_paths.contains(relative)) << "not in the archive: " << relative;
        // 07000 covers set-user-id (04000), set-group-id (02000) and sticky (01000). A mode of
        // 04777 would leave 04000 and fail.
        EXPECT_EQ(lstat_of(item.path()).st_mode & 07000, 0u) << "set-id or sticky bit on " << relative;
    }
}

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, InstallsOrFailsAsStated) {
    VDK_SKIP_WITHOUT_CORPUS();
    const CorpusCase& row = GetParam();
    // at() throws for a row whose file the corpus does not know, so a mistyped name cannot pass
    // unnoticed.
    const json& expectation = corpus_expectations().at(row.file).at("expected");
    const bool corpus_says_ok = expectation.at("ok");
    const bool installs = row.fails_with == nullptr;
    // Keeps the table honest: whoever changes a row to another outcome, or gives it its own
    // entries, has to write down why.
    if (installs != corpus_says_ok || row.entries != nullptr) {
        ASSERT_NE(row.why, nullptr) << "a differing outcome must say why";
    }

    test::TempDir temp;
    const fs::path root = temp / "install";
    const fs::path target = root / "component";
    // Things beside and inside the previous installation that must survive.
    test::write_file(root / "neighbour" / "victim.txt", "untouched");
    // Serves both outcomes. After a failure it must still be there; after a success it must be
    // gone, since the walk in expect_installed reports a file that the archive does not hold.
    test::write_file(target / "victim.txt", "previous release");
    const test::Tree neighbour = test::snapshot(root / "neighbour");
    const test::Tree previous = test::snapshot(target);
    // The copy gets the name that decides the format, so "lzma.zipx" is tried as "lzma.zip".
    const fs::path archive = temp / (row.install_as != nullptr ? row.install_as : row.file);
    fs::copy_file(corpus_dir() / row.file, archive);

    const auto installed = install_archive(archive, target, root);

    EXPECT_EQ(test::snapshot(root / "neighbour"), neighbour);
    // Working folders or set-aside copies left in the root after the install would turn up here,
    // whether it succeeded or not.
    for (const auto& item : fs::directory_iterator(root)) {
        EXPECT_TRUE(item.path().filename() == "component" || item.path().filename() == "neighbour")
            << "left behind: " << item.path();
    }
    if (!installs) {
        ASSERT_FALSE(installed) << "installed, but should fail with " << row.fails_with;
        // Only the start is compared; it tells at which stage the archive was refused.
        EXPECT_TRUE(installed.error().starts_with(row.fails_with)) << installed.error();
        EXPECT_EQ(test::snapshot(target), previous);
        return;
    }
    ASSERT_TRUE(installed) << installed.error();
    const json entries = row.entries != nullptr ? json::parse(row.entries) : expectation.at("entries");
    // Decided by the name of the copy, not of the corpus file: a .zipx renamed to .zip, or the
    // archive without an ending, must count as a ZIP for the link rule.
    expect_installed(target, entries, archive.extension() == ".zip");
}

// GoogleTest wants unique names of letters, digits and underscores, and the file names contain
// dots and dashes.
std::string case_name(const ::testing::TestParamInfo<CorpusCase>& info) {
    return vdk::test::param_name(info.param.file);
}

// Rows that fail even when complete are left out, because their failure after a cut would prove
// nothing.
std::vector<CorpusCase> installing_cases() {
    std::vector<CorpusCase> rows;
    for (const CorpusCase& row : CASES) {
        if (row.fails_with == nullptr) rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Archives, Corpus, ::testing::ValuesIn(CASES), case_name);

TEST(CorpusTable, CoversEveryArchiveOfTheCorpus) {
    VDK_SKIP_WITHOUT_CORPUS();
    // Sets, so that neither the order of the rows nor that of the JSON keys matters, and a
    // mismatch prints both lists.
    std::set<std::string> in_table;
    for (const CorpusCase& row : CASES) in_table.insert(row.file);
    std::set<std::string> in_corpus;
    for (const auto& [file, ignored] : corpus_expectations().items()) in_corpus.insert(file);
    EXPECT_EQ(in_table, in_corpus);
    // Comparing the sets would still pass if an archive vanished from both sides, so the number is
    // fixed here and has to be changed along with the corpus.
    EXPECT_EQ(in_corpus.size(), 38u);
}

// A download cut short must fail. Archives that carry bytes after their end
// (junk after the gzip stream, padding, an archive comment) still install when
// only the last byte is missing.
class CorpusCut : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusCut, FailsWhenCutShort) {
    VDK_SKIP_WITHOUT_CORPUS();
    const CorpusCase& row = GetParam();
    const std::string bytes = test::read_file(corpus_dir() / row.file);
    // These are names from the corpus, not those the copies are installed under, hence the lookup
    // by row.file below.
    const std::set<std::string> trailing_bytes{"test_compat_gzip_2.tgz", "test_read_format_zip_padded3.zip",
                                               "test_read_format_zip_sfx"};
    test::TempDir temp;
    const fs::path archive = temp / (row.install_as != nullptr ? row.install_as : row.file);
    // An archive of 1000 bytes is tried with its first 500 and its first 999. The second is the
    // harder one, as only the very end is missing.
    for (const std::size_t length : {bytes.size() / 2, bytes.size() - 1}) {
        // Only the cut by one byte is skipped for these; half of the file must still fail.
        if (length == bytes.size() - 1 && trailing_bytes.contains(row.file)) continue;
        SCOPED_TRACE(length);
        test::write_file(archive, bytes.substr(0, length));
        EXPECT_FALSE(install_archive(archive, temp / "install" / "component", temp / "install"));
        // Nothing was installed before, so a refused archive must not leave even an empty
        // component folder.
        EXPECT_FALSE(fs::exists(temp / "install" / "component"));
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, CorpusCut, ::testing::ValuesIn(installing_cases()), case_name);

}  // namespace
}  // namespace vdk
