/*
 * Checks that the notice made for a status shows a wait's message on its line, and that a call
 * with nullopt brings back the line shown before.
 */
#include "flow/wait_notice.hpp"

#include <gtest/gtest.h>

namespace vdk {
namespace {

TEST(WaitNotice, ShowsTheWaitOnTheStatusLineAndThenTheLineItReplaced) {
    SharedStatus status = make_shared_status();
    status->set_status("Downloading Java Runtime (1/3)...");
    const HttpClient::WaitNotice notice = status_wait_notice(status);

    notice(std::string("Server busy, retrying in 2 s..."));
    EXPECT_EQ(status->snapshot().message, "Server busy, retrying in 2 s...");
    notice(std::nullopt);
    EXPECT_EQ(status->snapshot().message, "Downloading Java Runtime (1/3)...");
}

}  // namespace
}  // namespace vdk
