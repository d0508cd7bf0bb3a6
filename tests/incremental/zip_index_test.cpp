/*
 * Checks two helpers that deal with ZIP archives. The first test writes an index as text, parses
 * it back and expects an equal value, then feeds the parser malformed texts that must all be
 * refused. The second packs a real archive and asks where its central directory starts, given the
 * whole file, a short tail and a piece without the end.
 */
#include "incremental/zip_index.hpp"

#include <gtest/gtest.h>

#include "installer/fixtures.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_archive.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

const std::string DIGEST(64, 'a');

std::string index_with(const std::string& entry) { return R"({"entries": [)" + entry + "]}"; }

TEST(ZipIndexParsing, ReadsWhatItWritesAndRefusesEveryDefect) {
    const ZipIndex index{{{"bin/", 0, DIGEST, 0755}, {"bin/run", 12, DIGEST, 0755}, {"a.txt", 1, DIGEST, std::nullopt}}};
    auto read = parse_zip_index(zip_index_text(index));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, index);

    // Each text breaks one rule: a digest is 64 lowercase hex digits, a mode stays below 4096
    // (octal 010000), a name ending in a slash has size 0, and no key is repeated or missing.
    const std::string refused[] = {
        "",
        "[]",
        R"({"entries": {}})",
        index_with(R"({"name": "a", "size": 1, "sha256": ")" + std::string(63, 'a') + R"(", "mode": null})"),
        index_with(R"({"name": "a", "size": 1, "sha256": ")" + std::string(64, 'A') + R"(", "mode": null})"),
        index_with(R"({"name": "a", "size": 1, "sha256": ")" + DIGEST + R"(", "mode": 4096})"),
        index_with(R"({"name": "a/", "size": 1, "sha256": ")" + DIGEST + R"(", "mode": null})"),
        index_with(R"({"name": "a", "size": -1, "sha256": ")" + DIGEST + R"(", "mode": null})"),
        index_with(R"({"name": "a", "name": "b", "size": 1, "sha256": ")" + DIGEST + R"(", "mode": null})"),
        index_with(R"({"size": 1, "sha256": ")" + DIGEST + R"(", "mode": null})"),
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_zip_index(text)) << text;
}

TEST(DirectoryReach, NamesWhereTheDirectoryStartsOrHowFarBackToAskAgain) {
    TempDir dir;
    write_file(dir.path() / "tree/a", std::string(100000, 'a'));
    write_file(dir.path() / "tree/b", "b");
    const fs::path zip = dir.path() / "t.zip";
    // With -0 the files are stored uncompressed, so the directory starts past byte 100000.
    run_tool({"/usr/bin/zip", "-q", "-0", "-r", "-X", zip.string(), "."}, dir.path() / "tree");
    const std::string bytes = read_file(zip);
    const auto all = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());

    auto reach = zip::directory_reach(all, bytes.size());
    ASSERT_TRUE(reach) << reach.error();
    EXPECT_EQ(bytes.substr(*reach, 4), "PK\x01\x02");
    // A tail that does not reach the directory names the same place.
    auto short_reach = zip::directory_reach(all.last(30), bytes.size());
    // The end record takes 22 bytes without an archive comment, so 30 bytes hold it but no whole
    // directory header, which needs at least 46.
    ASSERT_TRUE(short_reach) << short_reach.error();
    EXPECT_EQ(*short_reach, *reach);
    EXPECT_FALSE(zip::directory_reach(all.first(1000), bytes.size()));
}

}  // namespace
}  // namespace vdk::test
