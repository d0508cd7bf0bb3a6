#pragma once
// Waits between attempts. A server that answers "not now" (429 or 503 with a
// short Retry-After) is asked again after the wait it named plus a little at
// random; a transfer that broke off is resumed after a random part of its
// pause (full jitter). Either way a fleet cut off together does not come
// back in step.
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "downloader/http_client.hpp"

namespace vdk {

// The longest Retry-After that is waited for, and how often.
inline constexpr std::chrono::seconds MAX_BUSY_WAIT{30};
inline constexpr int MAX_BUSY_RETRIES = 3;

// A Retry-After value: delta-seconds, or an HTTP date (counted from `now`,
// a past date being 0). Nothing for anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::chrono::sys_seconds now);

// The wait a refused answer asks for when it is a "not now" worth waiting
// for: status 429 or 503 and a Retry-After of at most MAX_BUSY_WAIT.
std::optional<std::chrono::seconds> busy_wait_asked(const ResponseHead& head, std::chrono::sys_seconds now);

// `asked` plus up to 20 % of it, at random.
std::chrono::milliseconds busy_wait_with_jitter(std::chrono::seconds asked, std::mt19937_64& random);

// A random wait from 0 up to `ceiling`.
std::chrono::milliseconds full_jitter(std::chrono::seconds ceiling, std::mt19937_64& random);

// "Server busy, retrying in N s...".
std::string busy_notice(std::chrono::seconds asked);

}  // namespace vdk
