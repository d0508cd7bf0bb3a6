#pragma once
// The one UTF-8 codec: strict decoding (no overlong forms, no surrogates,
// nothing past U+10FFFF) and encoding of any code point.
#include <cstddef>
#include <string>
#include <string_view>

namespace vdk {

struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;  // bytes taken; 0 when the bytes at `at` are no valid sequence
};

Utf8Char decode_utf8_at(std::string_view bytes, std::size_t at);

// Every character; each byte of an invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

// A byte inside a character, not at its start: a cut before it splits one.
inline bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace vdk
