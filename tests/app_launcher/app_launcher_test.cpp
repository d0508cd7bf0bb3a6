/*
 * Starts a real shell script in place of the application and checks what it received: environment,
 * argument count and open descriptors. The launch can return while the script is still running, so
 * the tests wait for the marker it creates last and then read the files it left beside itself.
 * Other cases cover how the UI path is chosen and the errors for an application that is missing or
 * cannot be executed.
 */
#include "app_launcher/app_launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "config/paths.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::write_file;

// Records the environment, the argument count and the open descriptors of
// the started application, then a marker that the record is complete.
constexpr const char* kRecordingApp =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")\"\n"
    "env > \"$out/env.txt\"\n"
    "echo $# > \"$out/argc.txt\"\n"
    "ls /proc/$$/fd > \"$out/fds.txt\"\n"
    "touch \"$out/finished\"\n";

// Gives each test a fresh home, an update address ending in three slashes and no UI path, so what
// the script records does not depend on the variables of whoever runs the tests.
class AppLauncher : public ::testing::Test {
protected:
    test::ThrowawayHome home;
    ScopedEnv url_env{"VDK_UPDATE_URL", "http://127.0.0.1:9/releases///"};
    ScopedEnv ui_env{"VDK_UI_PATH", std::nullopt};

    fs::path app_dir() const { return install_dir() / "app"; }

    // The script writes into the folder of its own path, so that folder has to be app_dir() for
    // the records to be found.
    void install_app(const char* script, fs::perms perms = fs::perms(0755)) {
        write_file(app_executable_path(), script);
        fs::permissions(app_executable_path(), perms);
    }

    std::map<std::string, std::string> recorded_environment() {
        const auto marker = app_dir() / "finished";
        // Waits at most 200 times 50 ms, 10 seconds in all, so a script that never finishes fails
        // the test and does not hang it.
        for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(fs::exists(marker)) << "the application never ran";
        std::map<std::string, std::string> env;
        std::istringstream lines(read_file(app_dir() / "env.txt"));
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first '=', as a value may contain more: "A=b=c" gives A and "b=c".
            // Lines without one are skipped.
            auto eq = line.find('=');
            if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return env;
    }
};

TEST_F(AppLauncher, StartsTheApplicationWithItsVariablesAndNoArguments) {
    install_app(kRecordingApp);
    // A descriptor a library might leave inheritable must not reach the application.
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 77);
    // dup2 leaves close-on-exec off on the copy, so 77 would cross an exec unless the launcher
    // prevents it.
    ASSERT_EQ(leaked, 77);

    ASSERT_TRUE(launch_application().has_value());
    auto env = recorded_environment();
    ::close(leaked);

    const fs::path root = install_dir();
    EXPECT_EQ(env["VDK_HOME"], root.string());
    EXPECT_EQ(env["VDK_JRE_PATH"], (root / "jre" / "bin" / "java").string());
    EXPECT_EQ(env["VDK_JAR_PATH"], (root / "java" / "electron-backend.jar").string());
    // The trailing slashes set by the fixture are gone.
    EXPECT_EQ(env["VDK_UPDATE_URL"], "http://127.0.0.1:9/releases");
    // Asked with contains, because env[...] would insert the missing key.
    EXPECT_FALSE(env.contains("VDK_UI_PATH"));
    EXPECT_EQ(env["HOME"], home.path().string()) << "the launcher's own environment is inherited";
    EXPECT_EQ(read_file(app_dir() / "argc.txt"), "0\n");
    EXPECT_EQ(read_file(app_dir() / "fds.txt").find("77"), std::string::npos);
}

TEST_F(AppLauncher, PointsTheApplicationAtTheExternalUiOnlyWhenItsMarkerExists) {
    install_app(kRecordingApp);
    write_file(install_dir() / "ui" / "index.html", "<html></html>");
    ASSERT_TRUE(launch_application().has_value());
    EXPECT_EQ(recorded_environment()["VDK_UI_PATH"], (install_dir() / "ui").string());
}

TEST_F(AppLauncher, AnInheritedUiPathPassesUnchangedWithoutTheMarker) {
    ScopedEnv inherited("VDK_UI_PATH", "/somewhere/else");
    install_app(kRecordingApp);
    fs::create_directories(install_dir() / "ui");  // a folder without index.html is no UI
    ASSERT_TRUE(launch_application().has_value());
    EXPECT_EQ(recorded_environment()["VDK_UI_PATH"], "/somewhere/else");
}

TEST_F(AppLauncher, ReportsAMissingOrUnstartableApplication) {
    auto missing = launch_application();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Application not found: " + app_executable_path().string());

    // With no execute bit at all, Linux refuses the exec even to root, so the outcome does not
    // depend on who runs the test.
    install_app(kRecordingApp, fs::perms::owner_read | fs::perms::owner_write);
    auto not_executable = launch_application();
    ASSERT_FALSE(not_executable.has_value());
    EXPECT_EQ(not_executable.error(),
              "Failed to launch " + app_executable_path().string() + ": Permission denied");
}

}  // namespace
}  // namespace vdk
