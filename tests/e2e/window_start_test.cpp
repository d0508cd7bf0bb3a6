// A whole first start with a real window on a private X server: the window
// opens, the run completes and the window closes by itself; a failed one
// shows its error until the user closes it, and the log tells what happened.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "ui/x11_tools.hpp"
#include "ui/xvfb_server.hpp"

namespace vdk::test {
namespace {

TEST_F(LauncherE2ETest, WindowedFirstStartClosesTheWindowOnceTheApplicationRuns) {
    XvfbServer x_server;
    display_ = x_server.display();
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();
    expect_requests(start_requests(release));

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_FALSE(run.result.timed_out) << "the window did not close by itself";
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher: UI closed normally"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Falling back to headless mode"), std::string::npos) << run.log;
    EXPECT_EQ(read_file(install_root() / "state.json"), state_json_for(release));
}

TEST_F(LauncherE2ETest, AFailedWindowedStartLeavesTheWholeStoryInTheLog) {
    XvfbServer x_server;
    display_ = x_server.display();
    ScopedEnv display{"DISPLAY", x_server.display()};
    ReleaseComponent broken = backend();
    broken.sha256 = std::string(64, 'e');
    const std::vector<ReleaseComponent> release = {java_runtime(), broken};
    serve_version_manifest(release);
    serve_current_launcher();
    expect_requests(start_requests(release));

    // The user reads the error, then closes the window with Escape.
    std::thread user([this] {
        using namespace std::chrono_literals;
        const std::filesystem::path log = install_root() / "launcher.log";
        for (int i = 0; i < 300 && read_file(log).find("Update failed: ") == std::string::npos; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        // The error view may be a frame behind the log line: press until the
        // window goes.
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(300ms);
            const auto window = find_window("VELLORA VDK Client");
            if (!window) break;
            try {
                press_key(window->id, "Escape");
            } catch (const std::runtime_error&) {
                continue;  // not focusable yet (still being shown): the next try
            }
            if (wait_until_gone("VELLORA VDK Client", 1s)) break;
        }
    });
    const Run run = start_launcher();
    user.join();

    EXPECT_FALSE(run.result.timed_out) << "Escape did not close the error view";
    EXPECT_EQ(run.result.err, "") << "the window showed the error, not standard error";
    EXPECT_FALSE(wait_for_app(std::chrono::milliseconds(300)));
    for (const std::string& line : std::vector<std::string>{
             " INFO vdk_launcher: Release 1.4.2\n", " INFO vdk_launcher: Pending jre ",
             " INFO vdk_launcher: Pending backend ", " INFO vdk_launcher: Downloaded jre: ",
             " INFO vdk_launcher: Installed jre in ",
             "ERROR vdk_launcher: Update failed: Failed to download Backend: SHA256 mismatch",
             " INFO vdk_launcher: UI closed normally"}) {
        EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
    }
}

}  // namespace
}  // namespace vdk::test
