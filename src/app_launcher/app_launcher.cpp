#include "app_launcher/app_launcher.hpp"

#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "common/child_process.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"

namespace vdk {

namespace fs = std::filesystem;

std::expected<pid_t, std::string> launch_application() {
    const fs::path app = app_executable_path();
    std::error_code error;
    if (!fs::exists(app, error)) return std::unexpected("Application not found: " + display(app));

    std::vector<std::pair<std::string, std::string>> added = {
        {"VDK_HOME", install_dir().native()},
        {"VDK_JRE_PATH", java_executable_path().native()},
        {"VDK_JAR_PATH", backend_archive_path().native()},
        {"VDK_UPDATE_URL", update_base_url()},
    };
    const fs::path ui = external_ui_dir();
    auto& log = log::get(log::APP_LAUNCHER);
    if (fs::exists(ui / "index.html", error)) {
        added.emplace_back("VDK_UI_PATH", ui.native());
        log.info("[Launcher] Using external UI from: {}", display(ui));
    } else {
        log.info("[Launcher] No external UI found, Electron will use bundled renderer");
    }

    std::vector<std::string> environment = child_environment(added);
    std::vector<char*> envp = environment_pointers(environment);
    std::string program = app.native();
    char* argv[] = {program.data(), nullptr};

    // Everything the launcher opens is close-on-exec already; closing the rest
    // here as well keeps the application free of anything a library left
    // open (libcurl's wake-up socket pair).
    SpawnActions actions;
    int rc = actions.status();
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    pid_t child = 0;
    if (rc == 0) rc = ::posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv, envp.data());
    if (rc != 0) return std::unexpected("Failed to launch " + display(app) + ": " + os_error_text(rc));
    // The child is not waited for: it belongs to the user from here on.
    return child;
}

}  // namespace vdk
