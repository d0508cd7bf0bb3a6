// Every supported entry method, with archives made by real tools, read back
// byte for byte; and the refusals.
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_archive.hpp"
#include "zip_test_support.hpp"

namespace vdk::zip {
namespace {

using vdk::test::TempDir;
using vdk::test::write_file;
using namespace vdk::zip::test;

// A linear congruential generator, so a given seed yields the same bytes on every run. The shift
// takes bits 23 to 30 of the state, since the low bits of such a generator repeat quickly; the
// lowest merely alternates.
std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return out;
}

// Repeats of a 40 KiB random block can only be matched across more than
// 32 KiB, and a long zero run needs the longest matches.
std::string far_reaching_payload() {
    // The parts add up to 610 KiB: 100 of text, four blocks of 40, 300 of zeros and 50 of text.
    const std::string block = random_bytes(40 * 1024, 99);
    return make_payload(100 * 1024, 3) + block + block + block + block + std::string(300 * 1024, '\0') +
           make_payload(50 * 1024, 4);
}

struct MethodCase {
    const char* name;
    // Checked on far.dat only, as a tool may store a file as small as one.txt uncompressed.
    std::uint16_t method;
    // Run in the payload folder. "OUT" is the archive's path, "WRITER" the
    // fixture writer, "PAIRS" every payload file as NAME=FILE.
    std::vector<std::string> command;
    // Empty entries under many/ that the maker adds to the payload.
    std::size_t empty_entries = 0;
};

class MethodArchives : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MethodArchives, DecompressesByteForByte) {
    TempDir dir;
    const std::map<std::string, std::string> files = {
        {"far.dat", far_reaching_payload()},
        {"text.txt", make_payload(100000, 11)},
        {"one.txt", "x"},
    };
    for (const auto& [name, content] : files) write_file(dir / "in" / name, content);
    std::vector<std::string> command;
    // Only a whole element equal to a placeholder is replaced. {"python3", "WRITER", "bzip2",
    // "OUT", "PAIRS"} becomes seven arguments, with PAIRS giving far.dat=far.dat, one.txt=one.txt
    // and text.txt=text.txt in the map's order.
    for (const auto& part : GetParam().command) {
        if (part == "PAIRS") {
            for (const auto& [name, content] : files) command.push_back(name + "=" + name);
        } else {
            command.push_back(part == "OUT" ? (dir / "out.zip").string()
                              : part == "WRITER" ? fixture_writer().string()
                                                 : part);
        }
    }
    run_tool(command, dir / "in");

    auto archive = Archive::open(dir / "out.zip");
    ASSERT_TRUE(archive) << archive.error();
    // For the zip64 case this is 3 + 70000 = 70003, above the 65535 that a 16-bit count can hold.
    ASSERT_EQ(archive->entry_count(), files.size() + GetParam().empty_entries);
    std::size_t empty_entries = 0;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        const EntryInfo& info = archive->info(i);
        if (info.name.starts_with("many/")) {
            EXPECT_EQ(info.uncompressed_size, 0u) << info.name;
            // Every empty entry has its size checked, but only each 9999th is read, to keep the
            // test quick: of 70000, those numbered 0, 9999 and so on to 69993, eight in all.
            if (empty_entries++ % 9999 == 0) {
                EXPECT_EQ(read_entry(*archive, i).value_or("failed"), "") << info.name;
            }
            continue;
        }
        ASSERT_TRUE(files.contains(info.name)) << info.name;
        if (info.name == "far.dat") {
            EXPECT_EQ(info.method, GetParam().method);
            // Only far matches can shrink the repeated random block this much.
            EXPECT_LT(info.compressed_size, 200u * 1024);
        }
        // A one-byte buffer makes the decoder stop and resume at every byte of output, while 1 MiB
        // is larger than any of the files. The one-byte pass leaves out far.dat with its 624640
        // bytes but still covers text.txt with 100000.
        for (std::size_t buffer : {std::size_t{8192}, std::size_t{1}, std::size_t{1 << 20}}) {
            if (buffer == 1 && info.uncompressed_size > 200000) continue;
            auto data = read_entry(*archive, i, buffer);
            ASSERT_TRUE(data) << info.name << ": " << data.error();
            // Compared inside EXPECT_TRUE so that a mismatch does not print both contents, which
            // can be hundreds of KiB.
            EXPECT_TRUE(*data == files.at(info.name)) << info.name << " differs (buffer " << buffer << ")";
        }
    }
    EXPECT_EQ(empty_entries, GetParam().empty_entries);
}

// The numbers are ZIP method ids: 8 deflate, 9 Deflate64, 12 bzip2, 14 LZMA, 93 Zstandard, 95 XZ.
// 7zz takes plain file names, the fixture writer NAME=FILE pairs.
INSTANTIATE_TEST_SUITE_P(
    Tools, MethodArchives,
    ::testing::Values(
        MethodCase{"deflate64_7zz", 9, {"7zz", "a", "-bd", "-tzip", "-mm=Deflate64", "-mx=9", "OUT", "far.dat", "text.txt", "one.txt"}},
        MethodCase{"bzip2_zipfile", 12, {"python3", "WRITER", "bzip2", "OUT", "PAIRS"}},
        MethodCase{"lzma_zipfile", 14, {"python3", "WRITER", "lzma", "OUT", "PAIRS"}},
        MethodCase{"lzma_without_end_marker", 14, {"python3", "WRITER", "lzma-no-eos", "OUT", "PAIRS"}},
        MethodCase{"zstd_tool", 93, {"python3", "WRITER", "zstd", "OUT", "PAIRS"}},
        MethodCase{"xz_tool", 95, {"python3", "WRITER", "xz", "OUT", "PAIRS"}},
        // More entries than the classic end record can count.
        MethodCase{"zip64_zipfile", 8, {"python3", "WRITER", "zip64", "OUT", "PAIRS"}, 70000}),
    vdk::test::by_name);

struct RefusalCase {
    // Holds the text without the entry's name; the test puts "data.txt: " in front and compares
    // the whole error.
    const char* kind;
    const char* text;
};

class RefusedEntries : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedEntries, FailWithTheReadersText) {
    TempDir dir;
    write_file(dir / "in/data.txt", "payload that is never decoded");
    run_tool({"python3", fixture_writer().string(), GetParam().kind, (dir / "out.zip").string(), "data.txt=data.txt"},
             dir / "in");
    auto archive = Archive::open(dir / "out.zip");
    ASSERT_TRUE(archive) << archive.error();
    // The archive itself opens, and the refusal comes from entry(), so a caller learns of it
    // before reading any data.
    auto reader = archive->entry(0);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), std::string("data.txt: ") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedEntries,
                         ::testing::Values(RefusalCase{"traditional", "encrypted entries are not supported"},
                                           RefusalCase{"aes", "encrypted entries are not supported"},
                                           RefusalCase{"method10", "unsupported compression method 10"}),
                         [](const auto& info) { return vdk::test::param_name(info.param.kind); });

TEST(ZipNames, UnflaggedNamesAreCodePage437AndFlaggedOnesUtf8) {
    TempDir dir;
    write_file(dir / "in/f", "x");
    // 0x81 0x94 0xE1 in code page 437: u-umlaut, o-umlaut, sharp s.
    run_tool({"python3", fixture_writer().string(), "cp437", (dir / "cp.zip").string(), "418194E12E747874=f"},
             dir / "in");
    auto archive = Archive::open(dir / "cp.zip");
    ASSERT_TRUE(archive) << archive.error();
    // The fixture's name argument is hex: 41 is A, 81 94 E1 are the three letters, and 2E 74 78 74
    // is ".txt". The reader gives names in UTF-8, so these 8 bytes come out as 11.
    EXPECT_EQ(archive->info(0).name, "A\u00fc\u00f6\u00df.txt");

    // zipfile marks non-ASCII names as UTF-8.
    run_tool({"python3", "-c",
              "import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr('\u00e9t\u00e9/\u65e5.txt', 'x')",
              (dir / "utf.zip").string()});
    auto flagged = Archive::open(dir / "utf.zip");
    ASSERT_TRUE(flagged) << flagged.error();
    // If the flag were ignored, each two-byte accented letter would turn into two code page 437
    // characters.
    EXPECT_EQ(flagged->info(0).name, "\u00e9t\u00e9/\u65e5.txt");
}

}  // namespace
}  // namespace vdk::zip
