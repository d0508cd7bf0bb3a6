/*
 * Checks the UTF-8 helpers against each other and against fixed tables. The first test feeds valid
 * and broken byte strings to the validator, the decoder and the repair function, and the second
 * encodes single code points and decodes them again. Both rely on append_utf8, so an error there
 * can show up in either.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace vdk {
namespace {

TEST(Utf8, DecodesStrictlyAndRepairsEachInvalidByte) {
    // A hex escape swallows every hex digit after it, so a letter from a to f must not directly
    // follow one; "\x80z" is fine.
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
        std::u32string characters;  // U+FFFD for each byte of an invalid sequence
    } cases[] = {
        {"empty", "", true, U""},
        {"ASCII", "abc", true, U"abc"},
        {"two bytes", "\xC3\xA9", true, U"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", true, U"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", true, U"\U0001F600"},
        {"last code point", "\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
        {"overlong two bytes", "\xC0\xAF", false, U"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lone continuation", "a\x80z", false, U"a\uFFFDz"},
        {"cut short at the end", "ok\xE2\x82", false, U"ok\uFFFD\uFFFD"},
        {"lone high byte of a code page", "\x82t", false, U"\uFFFDt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(decode_utf8(c.bytes), c.characters);
        // The expected repair is the expected characters encoded again. Each U+FFFD takes three
        // bytes, so the three bytes of "a\x80z" become five.
        std::string repaired;
        for (char32_t character : c.characters) append_utf8(repaired, character);
        EXPECT_EQ(to_valid_utf8(c.bytes), repaired);
        if (c.valid) {
            EXPECT_EQ(repaired, c.bytes);
        }
    }
}

TEST(Utf8, EncodesEveryLengthAndDecodesItBack) {
    // The values sit on both sides of each change in length: 0x7F is the last to fit one byte,
    // 0x80 the first to need two.
    const struct {
        char32_t code_point;
        std::size_t length;
    } cases[] = {{U'\0', 1}, {0x7F, 1},     {0x80, 2},     {0x7FF, 2},     {0x800, 3},
                 {0xFFFD, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
        std::string bytes;
        append_utf8(bytes, c.code_point);
        ASSERT_EQ(bytes.size(), c.length);
        const Utf8Char decoded = decode_utf8_at(bytes, 0);
        EXPECT_EQ(decoded.code, c.code_point);
        EXPECT_EQ(decoded.length, c.length);
        // Only the bytes after the first may count as continuation bytes; that is what lets a
        // reader find where a character starts.
        EXPECT_EQ(is_utf8_continuation(bytes[0]), false);
        for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_TRUE(is_utf8_continuation(bytes[i]));
    }
}

}  // namespace
}  // namespace vdk
