/*
 * Exercises the shared status record, the two adapters that feed it download reports, and the rate
 * calculation behind the transfer speed. Reports pass through an adapter into the record, and the
 * tests read them back as snapshots holding a progress fraction and the transfer figures: bytes,
 * total and speed. TransferRate is driven with made-up times, so its smoothing is checked without
 * waiting. The last tests cover the record's lifetime and its state after a writer has thrown.
 */
#include "status/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vdk {
namespace {

TEST(Status, FreshRecordHoldsTheInitialValues) {
    auto status = make_shared_status();
    const LauncherStatus s = status->snapshot();
    EXPECT_EQ(s.message, "Checking for updates...");
    EXPECT_EQ(s.progress, -1.0f);
    EXPECT_FALSE(s.done);
    EXPECT_FALSE(s.error.has_value());
}

TEST(Status, FieldsChangeIndependently) {
    auto status = make_shared_status();
    status->set_progress(0.5f);
    status->set_status("Installing Java Runtime...");
    status->set_error("boom");
    const LauncherStatus s = status->snapshot();
    EXPECT_EQ(s.progress, 0.5f);
    EXPECT_EQ(s.message, "Installing Java Runtime...");
    EXPECT_EQ(s.error, "boom");
    EXPECT_FALSE(s.done) << "an error never sets done";
    status->set_done();
    EXPECT_TRUE(status->snapshot().done);
}

TEST(Status, DownloadProgressIgnoresReportsWithoutATotal) {
    auto status = make_shared_status();
    DownloadProgress progress(status);
    progress(500, 0);
    EXPECT_EQ(status->snapshot().progress, -1.0f);
    progress(250, 1000);
    EXPECT_EQ(status->snapshot().progress, 0.25f);
}

TEST(Status, CumulativeProgressWeighsTheWholeBatchAndMayPassOne) {
    auto status = make_shared_status();
    CumulativeProgress progress(status, 1000, 4000);
    progress(1000, 999999);  // the download's own total plays no part
    // 1000 earlier bytes plus 1000 reported ones, over the batch's 4000, give 0.5. Dividing by the
    // reported 999999 would give almost nothing.
    EXPECT_EQ(status->snapshot().progress, 0.5f);
    progress(3500, 0);
    EXPECT_GT(status->snapshot().progress, 1.0f);

    auto untouched = make_shared_status();
    CumulativeProgress empty_batch(untouched, 0, 0);
    empty_batch(10, 10);
    EXPECT_EQ(untouched->snapshot().progress, -1.0f);
}

TEST(Status, AdaptersPublishTheBytesAndTotalThatANewMessageClears) {
    auto status = make_shared_status();
    status->set_status("Downloading App (2/2)...");
    CumulativeProgress batch(status, 1000, 4000);
    // The figures must describe the whole batch: 1000 + 500 = 1500 bytes of 4000. The 3000 is the
    // size of this download alone and must not show up.
    batch(500, 3000);
    // Too early for a speed: only bytes and total are known.
    EXPECT_EQ(status->snapshot().transfer, (TransferFigures{1500, 4000, 0.0}));

    DownloadProgress single(status);
    // A single download has no earlier bytes to add, so its report replaces the batch figures as
    // it stands: 700 of 2000.
    single(700, 2000);
    EXPECT_EQ(status->snapshot().transfer, (TransferFigures{700, 2000, 0.0}));
    single(800, 0);  // no total: neither progress nor figures change
    EXPECT_EQ(status->snapshot().transfer, (TransferFigures{700, 2000, 0.0}));

    status->set_progress(0.9f);
    EXPECT_TRUE(status->snapshot().transfer.has_value()) << "progress alone leaves the figures";
    // A new message starts a new step, so figures of the previous download must not stay beside
    // it. Progress is kept, which is why 0.9 is still expected below.
    status->set_status("Installing App...");
    EXPECT_FALSE(status->snapshot().transfer.has_value());
    EXPECT_EQ(status->snapshot().progress, 0.9f);
}

TEST(TransferRate, SmoothsOverTheLastSecondsAndKnowsNothingBeforeOne) {
    using namespace std::chrono_literals;
    TransferRate rate;
    // The times are computed from a fixed point instead of read from the clock, so the expected
    // rates don't depend on how fast the test runs.
    const auto start = TransferRate::Clock::time_point{} + 1h;
    EXPECT_EQ(rate.update(0, start), 0.0);
    EXPECT_EQ(rate.update(500'000, start + 500ms), 0.0) << "under a second: unknown";
    EXPECT_NEAR(rate.update(1'000'000, start + 1s), 1'000'000.0, 1.0);

    // A steady 1 MB/s, then a burst: after a few seconds at 3 MB/s only the
    // new speed counts, and in between it lies between the two.
    std::uint64_t bytes = 1'000'000;
    auto now = start + 1s;
    // Twenty steps of 250,000 bytes per 250 ms are five seconds at 1 MB/s, ending at 6,000,000
    // bytes.
    for (int step = 0; step < 20; ++step) rate.update(bytes += 250'000, now += 250ms);
    // Repeating the same byte count at the same time must neither divide by zero nor disturb the
    // rate.
    EXPECT_NEAR(rate.update(bytes, now), 1'000'000.0, 1.0);
    double midway = 0.0;
    // Eight steps of 750,000 bytes are two seconds at 3 MB/s, too short to push the slower samples
    // out of the average.
    for (int step = 0; step < 8; ++step) midway = rate.update(bytes += 750'000, now += 250ms);
    EXPECT_GT(midway, 1'500'000.0);
    EXPECT_LT(midway, 2'900'000.0);
    double later = 0.0;
    // Another 24 steps add six seconds, so the burst has lasted eight and the 1 MB/s samples no
    // longer count.
    for (int step = 0; step < 24; ++step) later = rate.update(bytes += 750'000, now += 250ms);
    EXPECT_NEAR(later, 3'000'000.0, 1.0);

    // Fewer bytes than before: the transfer started over.
    EXPECT_EQ(rate.update(100, now += 250ms), 0.0);
}

// A download may outlive whoever made its adapter: the adapter shares the
// record instead of pointing into it.
TEST(Status, AdaptersKeepTheRecordAliveOnTheirOwn) {
    SharedStatus status = make_shared_status();
    // A weak_ptr watches the record without owning it, so it expires as soon as the last real
    // owner lets go.
    const std::weak_ptr<SharedStatus::element_type> watched = status;
    DownloadProgress single(status);
    CumulativeProgress batch(status, 1000, 4000);
    status.reset();

    ASSERT_FALSE(watched.expired()) << "only the adapters hold the record now";
    single(1, 2);
    EXPECT_EQ(watched.lock()->snapshot().progress, 0.5f);
    batch(1000, 2000);
    EXPECT_EQ(watched.lock()->snapshot().progress, 0.5f);
    // Both adapters give 0.5 (1 of 2, then 2000 of 4000), so progress alone can't show that the
    // second report arrived. The figures can.
    EXPECT_EQ(watched.lock()->snapshot().transfer, (TransferFigures{2000, 4000, 0.0}));
}

TEST(Status, AFailureWhileHoldingTheLockPoisonsTheRecord) {
    auto status = make_shared_status();
    status->set_status("Downloading App (1/1)...");
    std::thread writer([&] {
        try {
            status->update([](LauncherStatus&) { throw std::runtime_error("writer died"); });
        } catch (const std::runtime_error&) {
        }
    });
    writer.join();

    status->set_error("ignored");
    status->set_status("ignored");
    status->set_progress(0.9f);
    const LauncherStatus s = status->snapshot();
    EXPECT_EQ(s.message, "Error");
    EXPECT_EQ(s.progress, -1.0f);
    EXPECT_TRUE(s.done) << "readers must stop watching a record that cannot change";
    EXPECT_FALSE(s.error.has_value());
}

}  // namespace
}  // namespace vdk
