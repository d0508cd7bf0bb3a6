/*
 * Exercises the shared status record, the adapters that feed it and the speed estimate. Writers go
 * through setters, and readers take a snapshot. The adapters turn byte counts into a progress
 * fraction and transfer figures, which last until the next message. The TransferRate tests pass in
 * their own time points, so they need no sleeping and do not depend on the machine's speed. Other
 * tests cover the record's lifetime and a writer that throws while holding the lock.
 */
#include "status/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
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
    // A total of 0 means the size is unknown: progress stays at its initial -1 instead of being
    // divided by zero. The next report gives 250 / 1000 = 0.25.
    progress(500, 0);
    EXPECT_EQ(status->snapshot().progress, -1.0f);
    progress(250, 1000);
    EXPECT_EQ(status->snapshot().progress, 0.25f);
}

TEST(Status, CumulativeProgressWeighsTheWholeBatchAndMayPassOne) {
    auto status = make_shared_status();
    // 1000 bytes of the batch's 4000 were done before this download, so its first report gives
    // (1000 + 1000) / 4000 = 0.5.
    CumulativeProgress progress(status, 1000, 4000);
    progress(1000, 999999);  // the download's own total plays no part
    EXPECT_EQ(status->snapshot().progress, 0.5f);
    // (1000 + 3500) / 4000 = 1.125: the fraction is not capped, so a reader has to cope with
    // values above one.
    progress(3500, 0);
    EXPECT_GT(status->snapshot().progress, 1.0f);

    auto untouched = make_shared_status();
    // An empty batch has nothing to divide by, so the report leaves progress untouched.
    CumulativeProgress empty_batch(untouched, 0, 0);
    empty_batch(10, 10);
    EXPECT_EQ(untouched->snapshot().progress, -1.0f);
}

// The figures a reader shows, the time they were reported left out.
struct Shown {
    std::uint64_t bytes;
    std::uint64_t total;
    double bytes_per_second;
    bool complete = false;
    bool operator==(const Shown&) const = default;
    // GoogleTest prints a failed comparison through this operator, giving readable figures instead
    // of raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
        return out << s.bytes << " of " << s.total << " at " << s.bytes_per_second << (s.complete ? ", complete" : "");
    }
};

std::optional<Shown> shown(const SharedStatus& status) {
    const auto figures = status->snapshot().transfer;
    if (!figures) return std::nullopt;
    return Shown{figures->bytes, figures->total, figures->bytes_per_second, figures->complete};
}

TEST(Status, AdaptersPublishTheBytesAndTotalThatANewMessageClears) {
    auto status = make_shared_status();
    status->set_status("Downloading App (2/2)...");
    CumulativeProgress batch(status, 1000, 4000);
    // The 1000 bytes done earlier are added in, giving 1500 of 4000; the download's own total of
    // 3000 does not appear.
    batch(500, 3000);
    // Too early for a speed: only bytes and total are known.
    EXPECT_EQ(shown(status), (Shown{1500, 4000, 0.0}));

    DownloadProgress single(status);
    single(700, 2000);
    EXPECT_EQ(shown(status), (Shown{700, 2000, 0.0}));
    single(800, 0);  // no total: neither progress nor figures change
    EXPECT_EQ(shown(status), (Shown{700, 2000, 0.0}));

    status->set_progress(0.9f);
    EXPECT_TRUE(status->snapshot().transfer.has_value()) << "progress alone leaves the figures";
    status->set_status("Installing App...");
    EXPECT_FALSE(status->snapshot().transfer.has_value());
    EXPECT_EQ(status->snapshot().progress, 0.9f);
}

TEST(Status, FiguresSayWhenTheyCameAndWhetherTheDownloadHasAllItsBytes) {
    auto status = make_shared_status();
    CumulativeProgress batch(status, 1000, 4000);
    // Clock readings taken on both sides of the report bracket its time stamp, so no exact time
    // has to be guessed.
    const auto before = TransferRate::Clock::now();
    batch(500, 3000);
    const auto figures = *status->snapshot().transfer;
    ASSERT_TRUE(figures.at.has_value());
    EXPECT_GE(*figures.at, before);
    EXPECT_LE(*figures.at, TransferRate::Clock::now());
    EXPECT_FALSE(figures.complete);
    batch(3000, 3000);
    EXPECT_TRUE(status->snapshot().transfer->complete) << "all of this download, not of the batch";
    EXPECT_EQ(shown(status), (Shown{4000, 4000, 0.0, true}));
}

TEST(Status, ANoticeLastsUntilBytesFlowOrTheMessageChanges) {
    auto status = make_shared_status();
    status->set_status("Downloading Java Runtime (1/3)...");
    CumulativeProgress batch(status, 0, 4000);
    batch(500, 4000);
    status->set_notice("Connection lost, retrying (1/3)...");
    EXPECT_EQ(status->snapshot().notice, "Connection lost, retrying (1/3)...");
    EXPECT_TRUE(status->snapshot().transfer.has_value()) << "the figures stay for when it ends";
    batch(600, 4000);
    EXPECT_EQ(status->snapshot().notice, std::nullopt) << "bytes flow again";
    status->set_notice("Connection lost, retrying (2/3)...");
    status->set_status("Installing Java Runtime...");
    EXPECT_EQ(status->snapshot().notice, std::nullopt);
}

TEST(TransferRate, SmoothsOverTheLastSecondsAndKnowsNothingBeforeOne) {
    using namespace std::chrono_literals;
    TransferRate rate;
    // An invented starting time; only the differences between the time points matter to the
    // results.
    const auto start = TransferRate::Clock::time_point{} + 1h;
    EXPECT_EQ(rate.update(0, start), 0.0);
    EXPECT_EQ(rate.update(500'000, start + 500ms), 0.0) << "under a second: unknown";
    EXPECT_NEAR(rate.update(1'000'000, start + 1s), 1'000'000.0, 1.0);

    // A steady 1 MB/s, then a burst: after a few seconds at 3 MB/s only the
    // new speed counts, and in between it lies between the two.
    std::uint64_t bytes = 1'000'000;
    auto now = start + 1s;
    // 20 steps of 250'000 bytes every 250 ms make five seconds at 1 MB/s.
    for (int step = 0; step < 20; ++step) rate.update(bytes += 250'000, now += 250ms);
    EXPECT_NEAR(rate.update(bytes, now), 1'000'000.0, 1.0);
    double midway = 0.0;
    // Two seconds at 750'000 bytes per 250 ms, which is 3 MB/s: old and new reports both still
    // count, so the result lies between the speeds.
    for (int step = 0; step < 8; ++step) midway = rate.update(bytes += 750'000, now += 250ms);
    EXPECT_GT(midway, 1'500'000.0);
    EXPECT_LT(midway, 2'900'000.0);
    double later = 0.0;
    // Six more seconds at 3 MB/s. The tolerance of one byte per second leaves no room for a trace
    // of the old speed.
    for (int step = 0; step < 24; ++step) later = rate.update(bytes += 750'000, now += 250ms);
    EXPECT_NEAR(later, 3'000'000.0, 1.0);

    // Fewer bytes than before: the transfer started over.
    EXPECT_EQ(rate.update(100, now += 250ms), 0.0);
}

TEST(TransferRate, AfterASilenceCountsOnlyTheBytesSince) {
    using namespace std::chrono_literals;
    TransferRate rate;
    auto now = TransferRate::Clock::time_point{} + 1h;
    std::uint64_t bytes = 0;
    // 4 MB/s for a while, then nothing for 30 s (a stall, a resume).
    for (int step = 0; step < 40; ++step) rate.update(bytes += 1'000'000, now += 250ms);
    now += 30s;
    // Averaging across the gap would give a tiny speed, and keeping the old reports a far too high
    // one; the estimate starts afresh instead.
    EXPECT_EQ(rate.update(bytes += 100'000, now), 0.0) << "nothing of before counts: unknown again";
    double resumed = 0.0;
    // 8 steps of 100'000 bytes in two seconds: 800'000 / 2 = 400'000 bytes per second.
    for (int step = 0; step < 8; ++step) resumed = rate.update(bytes += 100'000, now += 250ms);
    EXPECT_NEAR(resumed, 400'000.0, 1.0) << "the speed of the resumed bytes alone";
}

TEST(TransferRate, ASpeedFallsToNothingAsTheSilenceGrows) {
    using namespace std::chrono_literals;
    // The speed holds for the first second, then falls in a straight line to zero at five. After
    // two seconds, 1000 * (5 - 2) / 4 = 750; past five it stays at zero and never turns negative.
    const struct {
        std::chrono::milliseconds silence;
        double shown;
    } cases[] = {{0ms, 1000.0}, {1000ms, 1000.0}, {2000ms, 750.0}, {3000ms, 500.0},
                 {4000ms, 250.0}, {5000ms, 0.0},   {60000ms, 0.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(TransferRate::after_silence(1000.0, c.silence), c.shown, 1e-9) << c.silence.count() << " ms";
    }
    EXPECT_EQ(TransferRate::STALLED_AFTER, 5s);
}

// A download may outlive whoever made its adapter: the adapter shares the
// record instead of pointing into it.
TEST(Status, AdaptersKeepTheRecordAliveOnTheirOwn) {
    SharedStatus status = make_shared_status();
    // A weak pointer watches the record without keeping it alive, so only the adapters can do that
    // after the reset.
    const std::weak_ptr<SharedStatus::element_type> watched = status;
    DownloadProgress single(status);
    CumulativeProgress batch(status, 1000, 4000);
    status.reset();

    // Has to stop the test on failure, because lock() would then give a null pointer for the lines
    // below to follow.
    ASSERT_FALSE(watched.expired()) << "only the adapters hold the record now";
    single(1, 2);
    EXPECT_EQ(watched.lock()->snapshot().progress, 0.5f);
    // (1000 + 1000) / 4000 is again 0.5, so progress alone could not show that this report
    // arrived; the figures of 2000 of 4000 do.
    batch(1000, 2000);
    EXPECT_EQ(watched.lock()->snapshot().progress, 0.5f);
    EXPECT_EQ(shown(watched.lock()), (Shown{2000, 4000, 0.0}));
}

TEST(Status, AFailureWhileHoldingTheLockPoisonsTheRecord) {
    auto status = make_shared_status();
    status->set_status("Downloading App (1/1)...");
    std::thread writer([&] {
        try {
            // The exception leaves update while the record is locked, which poisons it. It is
            // caught inside the thread, since one that escaped would end the whole test program.
            status->update([](LauncherStatus&) { throw std::runtime_error("writer died"); });
        } catch (const std::runtime_error&) {
        }
    });
    writer.join();

    // These setters neither throw nor take effect: the snapshot shows a fixed "Error" state, and
    // even the error text is dropped.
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
