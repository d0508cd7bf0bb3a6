#include "downloader/retry_after.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download_fixture.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Sun, 03 Jan 2027 06:00:00 GMT.
const std::chrono::sys_seconds NOW = std::chrono::sys_days(std::chrono::year(2027) / 1 / 3) + 6h;

struct RetryAfterCase {
    std::string name;
    std::string value;
    std::optional<seconds> wait;
};

class RetryAfterValue : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterValue, IsSecondsOrAnHttpDate) {
    EXPECT_EQ(parse_retry_after(GetParam().value, NOW), GetParam().wait);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfterValue,
    ::testing::Values(RetryAfterCase{"seconds", "2", 2s}, RetryAfterCase{"zero", "0", 0s},
                      RetryAfterCase{"long", "3600", 3600s},
                      RetryAfterCase{"beyond_64_bits", "99999999999999999999999", seconds::max()},
                      RetryAfterCase{"imf_date", "Sun, 03 Jan 2027 06:00:20 GMT", 20s},
                      RetryAfterCase{"obsolete_date", "Sunday, 03-Jan-27 06:00:05 GMT", 5s},
                      RetryAfterCase{"date_gone_by", "Sun, 03 Jan 2027 05:00:00 GMT", 0s},
                      RetryAfterCase{"empty", "", std::nullopt}, RetryAfterCase{"negative", "-5", std::nullopt},
                      RetryAfterCase{"fraction", "1.5", std::nullopt},
                      RetryAfterCase{"words", "soon", std::nullopt}),
    test::by_name);

TEST(BusyWait, IsOnlyFor429And503WithAShortRetryAfter) {
    const auto asked = [](long status, std::string value) {
        ResponseHead head;
        head.status = status;
        head.retry_after = std::move(value);
        return busy_wait_asked(head, NOW);
    };
    EXPECT_EQ(asked(503, "2"), 2s);
    EXPECT_EQ(asked(429, "30"), 30s);
    EXPECT_EQ(asked(503, "31"), std::nullopt);
    EXPECT_EQ(asked(503, ""), std::nullopt);
    EXPECT_EQ(asked(500, "2"), std::nullopt);
    EXPECT_EQ(asked(404, "2"), std::nullopt);
    EXPECT_EQ(busy_notice(2s), "Server busy, retrying in 2 s...");
}

TEST(BusyWait, AddsUpToAFifthAtRandomAndRetriesSpreadOverTheirWholePause) {
    std::mt19937_64 random(7);
    std::vector<milliseconds> busy;
    std::vector<milliseconds> broken;
    for (int i = 0; i < 2000; ++i) {
        busy.push_back(busy_wait_with_jitter(10s, random));
        broken.push_back(full_jitter(4s, random));
    }
    const auto [busy_least, busy_most] = std::ranges::minmax(busy);
    EXPECT_GE(busy_least, 10s);
    EXPECT_LE(busy_most, 12s);
    EXPECT_LT(busy_least, 10100ms);
    EXPECT_GT(busy_most, 11900ms);
    const auto [broken_least, broken_most] = std::ranges::minmax(broken);
    EXPECT_GE(broken_least, 0ms);
    EXPECT_LE(broken_most, 4s);
    EXPECT_LT(broken_least, 100ms) << "full jitter reaches down to no pause";
    EXPECT_GT(broken_most, 3900ms);
}

class BusyServerTest : public test::DownloadFixture {
protected:
    BusyServerTest() {
        client.set_wait_notice([this](const std::optional<std::string>& text) {
            notices.push_back(text.value_or("(over)"));
        });
    }
    std::vector<std::string> notices;
};

TEST_F(BusyServerTest, A503WithRetryAfterIsAskedAgainAfterThatWait) {
    const std::string body = test::payload(5000);
    const std::string url = serve("c.bin", body);
    server.set_fault("/c.bin", nlohmann::json::array({{{"status", 503}, {"headers", {{"Retry-After", "1"}}}},
                                                      {{"status", 429}, {"headers", {{"Retry-After", "1"}}}},
                                                      nlohmann::json::object()}));
    const auto started = std::chrono::steady_clock::now();
    const test::DownloadRun run = download(url, out / "c.bin", test::sha256_hex(body));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(server.request_paths(), (std::vector<std::string>{"/c.bin", "/c.bin", "/c.bin"}));
    EXPECT_EQ(notices, (std::vector<std::string>{"Server busy, retrying in 1 s...", "(over)",
                                                 "Server busy, retrying in 1 s...", "(over)"}));
    EXPECT_GE(took, 2s);
    EXPECT_EQ(test::read_file(out / "c.bin"), body);
}

struct RefusedCase {
    std::string name;
    nlohmann::json rule;
    std::size_t requests;
    std::string error;
};

class BusyServerRefusal : public BusyServerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BusyServerRefusal, FailsAsAnyRefusedAnswerOnceItIsNotWorthWaiting) {
    const std::string url = serve("c.bin", "content");
    server.set_fault("/c.bin", GetParam().rule);
    const test::DownloadRun run = download(url, out / "c.bin", test::sha256_hex("content"));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), GetParam().error);
    EXPECT_EQ(server.request_paths().size(), GetParam().requests);
    EXPECT_FALSE(std::filesystem::exists(out / "c.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyServerRefusal,
    ::testing::Values(
        RefusedCase{"without_retry_after", {{"status", 503}}, 1, "Download returned HTTP 503 Service Unavailable"},
        RefusedCase{"retry_after_too_long", {{"status", 429}, {"headers", {{"Retry-After", "31"}}}}, 1,
                    "Download returned HTTP 429 Too Many Requests"},
        RefusedCase{"other_status", {{"status", 500}, {"headers", {{"Retry-After", "0"}}}}, 1,
                    "Download returned HTTP 500 Internal Server Error"},
        RefusedCase{"busy_for_good", {{"status", 503}, {"headers", {{"Retry-After", "0"}}}}, 4,
                    "Download returned HTTP 503 Service Unavailable"}),
    test::by_name);

}  // namespace
}  // namespace vdk
