#pragma once
// Internet time stamps (RFC 3339), as signed manifests state their expiry.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vdk {

// "2027-01-31T00:00:00Z", "2027-01-31t01:30:00.25+01:30": the instant, with
// fractions of a second dropped. Nothing for anything else, including
// impossible dates such as February 30th.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

// "2027-01-31T00:00:00Z".
std::string format_rfc3339_utc(std::chrono::sys_seconds time);

}  // namespace vdk
