// The launcher asked by another whether it runs here answers before it
// touches anything.
#include <string>

#include <gtest/gtest.h>

#include "config/constants.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

TEST(SelfCheckAnswer, IsOneLineAndExitZeroWithNothingWritten) {
    test::TempDir home;
    test::ProcessOptions options;
    // The same variable and refusing server address that self_check_launcher's child is shown to
    // receive.
    options.environment = std::map<std::string, std::string>{
        {"HOME", home.path().string()}, {"VDK_SELF_CHECK", "1"}, {"VDK_UPDATE_URL", "http://127.0.0.1:1"}};
    // HOME and the working directory are one folder, so a file written relative to either makes
    // the final emptiness check fail.
    options.working_dir = home.path();
    options.timeout = std::chrono::seconds(10);
    const test::ProcessResult result = test::run_process({VDK_LAUNCHER_BINARY}, options);
    EXPECT_EQ(result.exit_code, 0);
    // The whole output is compared, so an extra line or a missing newline fails.
    EXPECT_EQ(result.out, "vellora-vdk-client " + std::string(LAUNCHER_VERSION) + " self-check ok\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace vdk
