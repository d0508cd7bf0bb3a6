/*
 * Exercises the shared status record through its setters, update() and snapshot(), both directly
 * and through the two progress adapters. The tests build a new record each, so none sees another's
 * changes. Progress starts at -1 and stays there while no total is known, an error leaves done
 * unset, and a writer that throws inside update() leaves a record that takes no further changes.
 */
#include "main/status.hpp"

#include <gtest/gtest.h>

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
    // The 1000 bytes given at construction plus the 1000 reported now are 2000 of 4000, hence 0.5.
    EXPECT_EQ(status->snapshot().progress, 0.5f);
    progress(3500, 0);
    // 1000 + 3500 = 4500 of 4000 gives 1.125. Nothing clamps the value, so code that shows
    // progress has to cope with more than one.
    EXPECT_GT(status->snapshot().progress, 1.0f);

    auto untouched = make_shared_status();
    CumulativeProgress empty_batch(untouched, 0, 0);
    empty_batch(10, 10);
    EXPECT_EQ(untouched->snapshot().progress, -1.0f);
}

TEST(Status, AdaptersKeepTheRecordAliveOnTheirOwn) {
    DownloadProgress progress(make_shared_status());
    progress(1, 2);  // would crash if the adapter did not own its reference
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
    // Joining first makes sure the failed update is over before the setters below try to write.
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
