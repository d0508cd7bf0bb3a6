#pragma once
// Every path and address of the launcher, computed afresh on each call from
// HOME (or the password database) and VDK_UPDATE_URL: nothing is cached, and
// nothing here touches the file system.
#include <filesystem>
#include <optional>
#include <string>

namespace vdk {

// HOME when set and non-empty, else the user's password-database entry.
std::optional<std::filesystem::path> home_dir();

// Replaces a relative HOME by the absolute path it names from the working
// folder. Called once at start, before any thread runs, so every path the
// launcher derives or writes (the desktop entry's included) and the
// environment it hands on are absolute.
void make_home_absolute();

// These throw Fatal("Cannot determine home directory") without a home.
std::filesystem::path install_dir();
std::filesystem::path temp_dir();
std::filesystem::path state_file_path();
std::filesystem::path log_file_path();
// Held by the launcher working on the install root; a name no component can take.
std::filesystem::path lock_file_path();
std::filesystem::path app_executable_path();
std::filesystem::path java_executable_path();
std::filesystem::path backend_archive_path();
std::filesystem::path external_ui_dir();
std::filesystem::path launcher_install_path();
std::filesystem::path desktop_entry_path();

// VDK_UPDATE_URL without trailing slashes, or the built-in address when the
// variable is unset, not UTF-8, or empty once the slashes are gone.
std::string update_base_url();
std::string version_manifest_url();
std::string launcher_manifest_url();

}  // namespace vdk
