#include "app_launcher/app_launcher.hpp"

#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"

extern char** environ;

namespace vdk {

namespace fs = std::filesystem;

namespace {

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The launcher's environment with `added` replacing variables of the same name.
// Values are bytes, as the kernel passes them: a path goes as its own bytes,
// whether or not they are UTF-8, so the application opens the very folder.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = variable_name(*entry);
        bool replaced = false;
        for (const auto& [added_name, value] : added) replaced = replaced || name == added_name;
        if (!replaced) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
    return entries;
}

// Spawn file actions that exist only when their initialisation succeeded.
class SpawnActions {
public:
    SpawnActions() : status_(::posix_spawn_file_actions_init(&actions_)) {}
    ~SpawnActions() {
        if (status_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    // 0, or the error number of the failed initialisation.
    int status() const { return status_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    int status_;
};

}  // namespace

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
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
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
