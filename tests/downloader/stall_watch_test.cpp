/*
 * Checks the rule that calls a transfer stalled once a whole window passes without enough bytes.
 * Progress is fed in as byte counts with made-up times, then the watch is asked at a chosen
 * moment, so hours are covered without waiting.
 */
#include "downloader/stall_watch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/param_name.hpp"

namespace vdk {
namespace {

using namespace std::chrono_literals;
using Clock = StallWatch::Clock;

// Bytes received at a time counted from the start; the counts are increments, not running totals.
struct Move {
    std::chrono::milliseconds at;
    std::uint64_t bytes;
};

struct StallCase {
    const char* name;
    std::vector<Move> moves;
    std::chrono::milliseconds asked_at;
    bool stalled;
};

class StallWatchTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallWatchTest, CountsOnlyWindowsWithoutEnoughProgress) {
    const StallCase& c = GetParam();
    const Clock::time_point start{};
    StallWatch watch(StallLimit{1024, 30s}, start);
    for (const Move& move : c.moves) watch.moved(move.bytes, start + move.at);
    EXPECT_EQ(watch.stalled(start + c.asked_at), c.stalled);
}

// With 500 bytes at 10 s and 524 at 25 s, the sum reaches 1024 and a new window starts at 25 s: 54
// s is 29 s into it, 55 s completes it. Two times 500 stays below the limit, so the first window
// runs out at 30 s.
INSTANTIATE_TEST_SUITE_P(
    Windows, StallWatchTest,
    ::testing::Values(
        StallCase{"nothing_within_the_window", {}, 29s, false},
        StallCase{"nothing_for_a_whole_window", {}, 30s, true},
        StallCase{"a_trickle_below_the_limit", {{10s, 500}, {20s, 500}}, 30s, true},
        StallCase{"the_limit_reached_restarts_the_window", {{10s, 500}, {25s, 524}}, 54s, false},
        StallCase{"then_a_whole_window_without_it", {{10s, 500}, {25s, 524}}, 55s, true},
        StallCase{"a_slow_transfer_running_for_an_hour", {{1790s, 2048}, {3590s, 1024}}, 3600s, false}),
    vdk::test::by_name);

// A window of zero switches the check off, even after a day without a byte.
TEST(StallWatch, AZeroWindowNeverStalls) {
    StallWatch watch(StallLimit{1024, 0ms}, Clock::time_point{});
    EXPECT_FALSE(watch.stalled(Clock::time_point{} + 24h));
}

// Whole seconds are shown in s, while 1500 ms stays in ms so that nothing is rounded away.
TEST(StallWatch, DescribesItsLimit) {
    EXPECT_EQ(StallWatch(StallLimit{}, Clock::now()).description(),
              "Transfer stalled: fewer than 1024 bytes received in 30 s");
    EXPECT_EQ(StallWatch(StallLimit{1024, 1500ms}, Clock::now()).description(),
              "Transfer stalled: fewer than 1024 bytes received in 1500 ms");
}

}  // namespace
}  // namespace vdk
