// When the ranges are not worth it: the whole download is taken past three
// quarters of the file or past the request bound, the reason said as the
// log's "... not used: <reason>" gives it.
#include "flow/differential_update.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vdk {
namespace {

TEST(WholeDownloadCheaper, PastThreeQuartersOrTheRequestBound) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::uint64_t bytes;
        std::size_t requests;
        std::uint64_t size;
        const char* reason;  // empty: the ranges are taken
    };
    const Case cases[] = {
        {"a few entries", 1000, 2, 100'000, ""},
        {"exactly three quarters", 75'000, 10, 100'000, ""},
        {"one byte past three quarters", 75'001, 10, 100'000,
         "its changed entries are 75001 of its 100000 bytes (more than 75 %): one whole download is cheaper"},
        {"the whole file in one range", 145'160'000, 1, 145'160'000,
         "its changed entries are 145160000 of its 145160000 bytes (more than 75 %): one whole download is cheaper"},
        {"a size that would wrap when multiplied", MAX / 4 * 3 + 10, 1, MAX,
         "its changed entries are 13835058055282163719 of its 18446744073709551615 bytes (more than 75 %): one "
         "whole download is cheaper"},
        {"as many requests as the bound", 1000, RANGES_REQUEST_LIMIT, 100'000'000, ""},
        {"one request past the bound", 1000, RANGES_REQUEST_LIMIT + 1, 100'000'000,
         "its changed entries need 129 range requests (more than 128): one whole download is cheaper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reason = whole_download_cheaper(c.bytes, c.requests, c.size);
        EXPECT_EQ(reason.value_or(""), c.reason);
    }
}

}  // namespace
}  // namespace vdk
