#pragma once
// How an HTTP status is shown in messages: "404 Not Found".
#include <string>
#include <string_view>

namespace vdk {

// The registered reason phrase of `code`, or "<unknown status code>".
std::string_view reason_phrase(long code);

// The three-digit code, a space and its reason phrase.
std::string status_display(long code);

}  // namespace vdk
