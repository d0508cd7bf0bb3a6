#include "downloader/retry_after.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include <curl/curl.h>

namespace vdk {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::optional<seconds> parse_retry_after(std::string_view value, std::chrono::sys_seconds now) {
    if (value.empty()) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t count = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
        // Beyond what a wait can mean, but still a long one.
        if (error == std::errc::result_out_of_range) return seconds::max();
        if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return seconds(static_cast<seconds::rep>(count));
    }
    // libcurl reads the date forms HTTP allows (IMF-fixdate and the two obsolete ones).
    const std::string text(value);
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const seconds left = std::chrono::sys_seconds(seconds(when)) - now;
    return left > seconds(0) ? left : seconds(0);
}

std::optional<seconds> busy_wait_asked(const ResponseHead& head, std::chrono::sys_seconds now) {
    if (head.status != 429 && head.status != 503) return std::nullopt;
    const auto asked = parse_retry_after(head.retry_after, now);
    if (!asked || *asked > MAX_BUSY_WAIT) return std::nullopt;
    return asked;
}

milliseconds busy_wait_with_jitter(seconds asked, std::mt19937_64& random) {
    const milliseconds base = asked;
    std::uniform_int_distribution<milliseconds::rep> extra(0, base.count() / 5);
    return base + milliseconds(extra(random));
}

milliseconds full_jitter(seconds ceiling, std::mt19937_64& random) {
    std::uniform_int_distribution<milliseconds::rep> wait(0, milliseconds(ceiling).count());
    return milliseconds(wait(random));
}

std::string busy_notice(seconds asked) { return "Server busy, retrying in " + std::to_string(asked.count()) + " s..."; }

}  // namespace vdk
