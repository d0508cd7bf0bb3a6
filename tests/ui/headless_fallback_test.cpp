#include <gtest/gtest.h>

#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

// Without any display the real launcher says why its window failed, carries
// on headless and ends by itself.
TEST(HeadlessFallback, WithoutADisplayTheLauncherLogsTheFailureAndRunsHeadless) {
    test::TempDir home;
    test::ProcessOptions options;
    // Port 9 on loopback (discard) is closed: no request leaves the machine.
    options.environment = std::map<std::string, std::string>{
        {"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}, {"VDK_UPDATE_URL", "http://127.0.0.1:9/updates"}};
    options.timeout = std::chrono::seconds(60);
    const test::ProcessResult run = test::run_process({VDK_LAUNCHER_BINARY}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;

    const std::string log = test::read_file(home / ".vellora-vdk-client" / "launcher.log");
    const std::vector<std::string> in_order{
        " INFO vdk_launcher: Starting UI...",
        " INFO vdk_launcher: Opening OpenGL window...",
        " WARN vdk_launcher: OpenGL window failed: UI error: ",
        "ERROR vdk_launcher: UI failed: UI error: ",
        " WARN vdk_launcher: Falling back to headless mode...",
    };
    std::size_t at = 0;
    for (const std::string& line : in_order) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    }
}

}  // namespace
}  // namespace vdk
