// The Deflate and gzip fuzzer's seeds (fuzz/seeds-inflate: a mode byte, the
// input's and the output's piece sizes, then the compressed bytes), held to
// what they stand for: a ZIP entry's raw Deflate and a tar.gz stream of two
// gzip members with bytes after them, both decoding to the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/gzip_stream.hpp"
#include "support/files.hpp"
#include "zip/decoder.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

std::string text() {
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "The launcher unpacks what the server sends. ";
    return expected;
}

std::string seed(const char* name) {
    const std::string bytes = test::read_file(fs::path(VDK_SOURCE_DIR) / "fuzz/seeds-inflate" / name);
    return bytes.substr(3);
}

TEST(InflateSeeds, TheRawDeflateSeedDecodesToItsText) {
    const std::string input = seed("raw.bin");
    auto decoder = zip::make_deflate_decoder();
    std::vector<unsigned char> out(1 << 16);
    const std::vector<unsigned char> in(input.begin(), input.end());
    const auto step = decoder->decode(in, true, out);
    ASSERT_TRUE(step) << step.error();
    EXPECT_TRUE(step->finished);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step->produced)), text());
}

TEST(InflateSeeds, TheTwoMemberSeedDecodesToItsTextAndIgnoresWhatFollows) {
    const std::string input = seed("two-members.bin");
    EXPECT_TRUE(input.ends_with("junk"));
    std::size_t given = 0;
    GzipStream stream(
        [&](std::span<unsigned char> into) -> std::expected<std::size_t, std::string> {
            const std::size_t count = std::min(into.size(), input.size() - given);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(given), count, into.begin());
            given += count;
            return count;
        },
        64);
    std::string decoded;
    std::vector<unsigned char> out(100);
    while (true) {
        const auto got = stream.read(out);
        ASSERT_TRUE(got) << got.error();
        if (*got == 0) break;
        decoded.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    EXPECT_EQ(decoded, text());
}

}  // namespace
}  // namespace vdk
