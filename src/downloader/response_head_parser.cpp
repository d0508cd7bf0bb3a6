/*
 * Builds response heads from header lines fed one at a time and keeps the latest one whose status
 * is 200 or above. A status line starts a fresh head, the header lines after it fill that head,
 * and an empty line commits it to last_, so lines must be fed in the order they arrived.
 * final_head then reports the committed head, unless it was a redirect with a location.
 */
#include "downloader/response_head_parser.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

namespace vdk {

namespace {

std::string_view trim(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 127 may
               // hold, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Only `text` is lowered, so `word` must be given in lower case.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

// A decimal number made of digits only, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12x" parses as 12 but leaves `end` short of the
    // text; a value beyond 64 bits sets the error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "bytes 200-999/1000" or "bytes 200-999/*"; anything else (the "*/1000" of
// an unsatisfiable range, other units, last before first) is no range.
std::optional<ContentRange> parse_content_range(std::string_view text) {
    constexpr std::string_view unit = "bytes ";
    if (!text.starts_with(unit)) return std::nullopt;
    text.remove_prefix(unit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = parse_length(text.substr(0, dash));
    // In "200-999/1000" the dash is at 3 and the slash at 7, so this takes the 3 characters from 4
    // on: "999".
    auto last = parse_length(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = parse_length(total);
        // Offsets count from zero, so a last byte of 999 needs a total of at least 1000.
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

// "HTTP/1.1 404 Not Found" or "HTTP/2 200": the three digits after the version.
long parse_status(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    std::string_view rest = line.substr(space + 1);
    // The parse below reads exactly three characters, so a shorter rest must be turned away first.
    if (rest.size() < 3) return 0;
    long code = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + 3, code);
    return error == std::errc() && end == rest.data() + 3 ? code : 0;
}

}  // namespace

void ResponseHeadParser::feed_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // Everything is reset here, so that headers of a redirect or an interim answer do not leak
        // into the next head.
        current_ = ResponseHead{};
        current_.status = parse_status(line);
        current_chunked_ = false;
        current_has_location_ = false;
        return;
    }
    if (trim(line).empty()) {
        // Interim 1xx heads, and status lines that parsed as 0, leave the last committed head as
        // it was.
        if (current_.status >= 200) {
            last_ = current_;
            // With chunked framing any announced length is not the body's.
            if (current_chunked_) last_->content_length.reset();
            // A 3xx without a location, such as a 304, counts as a final answer.
            last_is_redirect_ = current_.status >= 300 && current_.status <= 399 && current_has_location_;
        }
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
        // A malformed length yields no value, and also clears one set by an earlier line of the
        // same head.
        current_.content_length = parse_length(value);
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
        if (contains_ignoring_case(value, "chunked")) current_chunked_ = true;
    } else if (equals_ignoring_case(name, "location")) {
        current_has_location_ = !value.empty();
    } else if (equals_ignoring_case(name, "content-range")) {
        current_.content_range = parse_content_range(value);
    } else if (equals_ignoring_case(name, "etag")) {
        current_.etag = std::string(value);
    } else if (equals_ignoring_case(name, "last-modified")) {
        current_.last_modified = std::string(value);
    }
}

// Also empty while no head has been committed.
std::optional<ResponseHead> ResponseHeadParser::final_head() const {
    if (last_is_redirect_) return std::nullopt;
    return last_;
}

}  // namespace vdk
