// A server that says "not now": a download answered 503 with a short
// Retry-After waits that long and asks once more; a refused manifest stays
// the offline path, its Retry-After named in the log.
#include <chrono>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

using namespace std::chrono_literals;

class BusyServerStartTest : public LauncherE2ETest {};

TEST_F(BusyServerStartTest, A503WithRetryAfterTwoCostsTwoSecondsAndOneMoreRequest) {
    serve_current_launcher();
    const ReleaseComponent runtime = java_runtime();
    const std::vector<ReleaseComponent> release = {runtime, backend(), application()};
    serve_version_manifest(release);
    server_->set_fault(runtime.served_path,
                       nlohmann::json::array({{{"status", 503}, {"headers", {{"Retry-After", "2"}}}}, nlohmann::json::object()}));
    expect_requests(start_requests(release));
    expect_requests({runtime.served_path});

    const auto started = std::chrono::steady_clock::now();
    const Run run = start_launcher();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_GE(took, 2s);
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Server busy, retrying in 2 s...\n"), std::string::npos) << run.log;
    ASSERT_TRUE(wait_for_app());
}

TEST_F(BusyServerStartTest, ARefusedReleaseManifestStaysOfflineAndTheLogNamesItsRetryAfter) {
    serve_current_launcher();
    serve_version_manifest({backend(), application()});
    server_->set_fault("/version.json", {{"status", 503}, {"headers", {{"Retry-After", "2"}}}});
    expect_requests({"/launcher-version.json", "/version.json"});

    const Run run = start_launcher();

    EXPECT_EQ(run.result.err, "ERROR: Update failed: Internet connection required for first install.\n");
    EXPECT_NE(run.log.find("WARN vdk_launcher: Cannot fetch version.json: version.json returned HTTP 503 Service "
                           "Unavailable (Retry-After: 2)\n"),
              std::string::npos)
        << run.log;
    EXPECT_FALSE(app_started());
}

}  // namespace
}  // namespace vdk::test
