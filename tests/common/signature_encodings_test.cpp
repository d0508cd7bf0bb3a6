// The two text forms signed releases use: base64 for signatures (canonical
// only, so a signature has one spelling) and RFC 3339 for expiry times.
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/rfc3339.hpp"

namespace vdk {
namespace {

using namespace std::chrono;

// Lengths 0 to 69 pass through every remainder modulo 3, so texts with no, one and two padding
// characters all occur. The byte values wrap at 256: 7 * 37 = 259 is stored as 3.
TEST(Base64, RoundTripsEveryLengthAroundAGroup) {
    std::vector<unsigned char> bytes;
    for (int length = 0; length < 70; ++length) {
        const std::string text = base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64_decode(text), bytes) << text;
        bytes.push_back(static_cast<unsigned char>(length * 37));
    }
    EXPECT_EQ(base64_encode(std::vector<unsigned char>{'h', 'i'}), "aGk=");
}

// "aGl=" differs from "aGk=" only in the two bits that padding leaves unused; a lenient decoder
// would read both as "hi". The other rows have wrong or misplaced padding, characters outside the
// alphabet, or text after the padding.
TEST(Base64, RefusesAnythingButTheCanonicalForm) {
    for (const char* text : {"aGk", "aGk==", "aG=k", "a Gk=", "aGl=", "aGk=\n", "aGk-", "====", "aGk=aGk="}) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

struct TimeCase {
    const char* text;
    // Empty when the text must be refused.
    std::optional<sys_seconds> expected;
};

// Builds the expected UTC time by calendar arithmetic, independent of the parser under test. It
// checks no ranges, so pass real dates.
sys_seconds at(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(Rfc3339, ParsesInternetTimesAndRefusesTheRest) {
    // An offset is subtracted to reach UTC: 01:30 at +01:30 and 23:00 the day before at -01:00 are
    // both midnight on 31 January. A fraction is dropped, not rounded, so 56.789 gives 56.
    const TimeCase cases[] = {
        {"2027-01-31T00:00:00Z", at(2027, 1, 31)},
        {"2027-01-31t12:34:56z", at(2027, 1, 31, 12, 34, 56)},
        {"2027-01-31T12:34:56.789Z", at(2027, 1, 31, 12, 34, 56)},
        {"2027-01-31T01:30:00+01:30", at(2027, 1, 31)},
        {"2027-01-30T23:00:00-01:00", at(2027, 1, 31)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29)},
        {"2027-02-29T00:00:00Z", std::nullopt},
        {"2027-13-01T00:00:00Z", std::nullopt},
        {"2027-01-31T24:00:00Z", std::nullopt},
        {"2027-01-31T00:00:00", std::nullopt},
        {"2027-01-31 00:00:00Z", std::nullopt},
        {"2027-01-31", std::nullopt},
        {"2027-01-31T00:00:00.Z", std::nullopt},
        {"2027-01-31T00:00:00+0100", std::nullopt},
        {"2027-01-31T00:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Rfc3339, FormatsUtcThatParsesBack) {
    const sys_seconds time = at(2027, 1, 31, 7, 8, 9);
    EXPECT_EQ(format_rfc3339_utc(time), "2027-01-31T07:08:09Z");
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(time)), time);
}

}  // namespace
}  // namespace vdk
