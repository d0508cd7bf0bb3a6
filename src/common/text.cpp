/*
 * Checks and repairs UTF-8 by stepping through the bytes with decode_utf8_at, whose length of 0
 * marks a bad position. Paths and OS messages go through the same repair before they are returned,
 * so their callers get valid UTF-8 whatever bytes came in.
 */
#include "common/text.hpp"

#include <cstring>

#include "common/utf8.hpp"

namespace vdk {

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = decode_utf8_at(bytes, at).length;
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = decode_utf8_at(bytes, at).length;
        if (length == 0) {
            append_utf8(out, U'\uFFFD');
            // Only one byte is skipped, so a valid character right after a bad byte survives: 41
            // FF 42 gives A, U+FFFD, B.
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string display(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return to_valid_utf8(strerror_r(error_number, buffer, sizeof buffer));
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return to_valid_utf8(error.message());
}

}  // namespace vdk
