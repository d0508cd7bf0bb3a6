#pragma once
// The head of a response as libcurl has read it, asked for at the end of each
// head: libcurl passes the heads of interim 1xx answers, redirects it follows
// and the final response alike, and only the final one goes to the sink.
#include <optional>
#include <span>
#include <string_view>

#include <curl/curl.h>

#include "downloader/http_client.hpp"

namespace vdk {

// True for the empty line libcurl passes at the end of every head.
bool ends_a_head(std::span<const char> header_line);

// Whether the head that just ended is the final response: no interim 1xx
// answer, no proxy's CONNECT answer (that has no response code), and no
// redirect that libcurl goes on to follow (the client follows every one),
// and no proxy's 407, which libcurl may yet answer with a login.
bool head_is_final(CURL* curl);

inline constexpr long PROXY_AUTHENTICATION_REQUIRED = 407;

// The last head was a proxy's 407: held back by head_is_final, it is final
// when the transfer ends without another.
bool proxy_refused_login(CURL* curl);

// The head of the last request, read from libcurl.
ResponseHead read_response_head(CURL* curl);

// "bytes first-last/total" or "bytes first-last/*"; anything else (the "*/1000"
// of an unsatisfiable range, other units, last before first) is no range.
std::optional<ContentRange> parse_content_range(std::string_view text);

}  // namespace vdk
