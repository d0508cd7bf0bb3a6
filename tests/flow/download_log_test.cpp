// What the flow makes of a download's retries: a line under the status that
// bytes flowing again take away.
#include "flow/download_log.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vdk {
namespace {

TEST(DownloadLog, ARetryIsShownUnderTheStatusUntilBytesFlowAgain) {
    auto status = make_shared_status();
    status->set_status("Downloading Backend (1/1)...");
    CumulativeProgress progress(status, 0, 4000);
    progress(1000, 4000);
    const DownloadEvents events = logged_events("backend", status);

    events.retrying({2, 3, "Download stream error: Connection reset by peer", std::chrono::seconds(2)});
    EXPECT_EQ(status->snapshot().notice, "Connection lost, retrying (2/3)...");
    EXPECT_EQ(status->snapshot().message, "Downloading Backend (1/1)...");
    events.resumed(1000, 4000);
    EXPECT_EQ(status->snapshot().notice, "Connection lost, retrying (2/3)...") << "a resume alone moves no byte";
    progress(1500, 4000);
    EXPECT_EQ(status->snapshot().notice, std::nullopt);
}

}  // namespace
}  // namespace vdk
