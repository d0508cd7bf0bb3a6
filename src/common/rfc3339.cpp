/*
 * Converts between RFC 3339 text and whole UTC seconds. The parser walks the text once from left
 * to right with a shared index, which the helpers advance only when they succeed. The layout and
 * the zone offset are checked on the way, the date and clock ranges after the walk. Only then is
 * the offset subtracted to reach the instant.
 */
#include "common/rfc3339.hpp"

#include <cstdio>

namespace vdk {

namespace {

using namespace std::chrono;

// Reads exactly `width` decimal digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t width) {
    // Too little text left is a failure, so the loop below cannot run past the end.
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += width;
    return value;
}

bool expect(std::string_view text, std::size_t& at, char wanted) {
    if (at >= text.size() || text[at] != wanted) return false;
    ++at;
    return true;
}

bool expect_either(std::string_view text, std::size_t& at, char upper) {
    // `upper` must be a capital letter: its small form lies 'a' - 'A' = 32 higher, so 'T' also
    // admits 't'.
    if (at >= text.size() || (text[at] != upper && text[at] != upper + ('a' - 'A'))) return false;
    ++at;
    return true;
}

}  // namespace

std::optional<sys_seconds> parse_rfc3339(std::string_view text) {
    std::size_t at = 0;
    const auto y = digits(text, at, 4);
    if (!y || !expect(text, at, '-')) return std::nullopt;
    const auto mo = digits(text, at, 2);
    if (!mo || !expect(text, at, '-')) return std::nullopt;
    const auto d = digits(text, at, 2);
    if (!d || !expect_either(text, at, 'T')) return std::nullopt;
    const auto h = digits(text, at, 2);
    if (!h || !expect(text, at, ':')) return std::nullopt;
    const auto mi = digits(text, at, 2);
    if (!mi || !expect(text, at, ':')) return std::nullopt;
    const auto s = digits(text, at, 2);
    if (!s) return std::nullopt;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A dot without a digit after it is refused; otherwise the fraction may have any length
        // and is skipped.
        if (at == first) return std::nullopt;
    }
    int offset_minutes = 0;
    if (!expect_either(text, at, 'Z')) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
        const int sign = text[at++] == '+' ? 1 : -1;
        const auto oh = digits(text, at, 2);
        if (!oh || !expect(text, at, ':')) return std::nullopt;
        const auto om = digits(text, at, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The sign covers hours and minutes together: "+01:30" gives 90, "-00:30" gives -30.
        offset_minutes = sign * (*oh * 60 + *om);
    }
    // Anything after the zone, even a space, makes the stamp invalid.
    if (at != text.size()) return std::nullopt;

    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    // A leap second (:60) is let through as the first second of the next minute.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    // Local time is ahead of UTC by the offset, so 01:30:00+01:30 becomes 00:00:00Z on the same
    // date.
    return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) - minutes(offset_minutes);
}

std::string format_rfc3339_utc(sys_seconds time) {
    // floor rounds towards the past, so one second before the epoch falls on 1969-12-31 at
    // 23:59:59 and the clock part is never negative.
    const sys_days day_start = floor<days>(time);
    const year_month_day date(day_start);
    const hh_mm_ss<seconds> clock(time - day_start);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace vdk
