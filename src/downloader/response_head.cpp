#include "downloader/response_head.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace vdk {

namespace {

// A decimal number made of digits only, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

long response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// The last value of a header of the last request's final head; `origin`
// CURLH_HEADER leaves out 1xx, CONNECT and trailer lines, and libcurl has
// already trimmed the value. Empty when the header is missing.
std::string header_value(CURL* curl, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
    // A repeated header counts by its last line.
    if (header->amount > 1 && curl_easy_header(curl, name, header->amount - 1, CURLH_HEADER, -1, &header) != CURLHE_OK) {
        return {};
    }
    return header->value;
}

}  // namespace

bool ends_a_head(std::span<const char> header_line) {
    const std::string_view line(header_line.data(), header_line.size());
    return line == "\r\n" || line == "\n";
}

bool proxy_refused_login(CURL* curl) { return response_code(curl) == PROXY_AUTHENTICATION_REQUIRED; }

bool head_is_final(CURL* curl) {
    const long code = response_code(curl);
    if (code < 200) return false;
    // libcurl decides only after the head whether it answers a proxy's 407
    // with a login; the 407 that ends the transfer is handed over with its
    // body, or at the end.
    if (proxy_refused_login(curl)) return false;
    const bool redirect = code >= 300 && code <= 399 && !header_value(curl, "Location").empty();
    return !redirect;
}

ResponseHead read_response_head(CURL* curl) {
    ResponseHead head;
    head.status = response_code(curl);
    // -1 when no exact length was announced; libcurl also drops a length that
    // chunked framing overrides.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        head.content_length = static_cast<std::uint64_t>(length);
    }
    head.content_range = parse_content_range(header_value(curl, "Content-Range"));
    head.etag = header_value(curl, "ETag");
    head.last_modified = header_value(curl, "Last-Modified");
    head.retry_after = header_value(curl, "Retry-After");
    head.cache_control = header_value(curl, "Cache-Control");
    return head;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
    constexpr std::string_view unit = "bytes ";
    if (!text.starts_with(unit)) return std::nullopt;
    text.remove_prefix(unit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = parse_number(text.substr(0, dash));
    auto last = parse_number(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = parse_number(total);
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

}  // namespace vdk
