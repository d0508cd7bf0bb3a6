// A whole first start with a real window on a private X server: the window
// opens, the run completes and the window closes by itself.
#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "ui/xvfb_server.hpp"

namespace vdk::test {
namespace {

TEST_F(LauncherE2ETest, WindowedFirstStartClosesTheWindowOnceTheApplicationRuns) {
    XvfbServer x_server;
    display_ = x_server.display();
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_FALSE(run.result.timed_out) << "the window did not close by itself";
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher: UI closed normally"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Falling back to headless mode"), std::string::npos) << run.log;
    EXPECT_EQ(read_file(install_root() / "state.json"), state_json_for(release));
}

}  // namespace
}  // namespace vdk::test
