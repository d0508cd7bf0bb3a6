/*
 * Builds paths by appending fixed names to two roots, the install folder and .local, both under
 * the home folder. The home is looked up again on each call, so a change to HOME shows in the next
 * path returned. That is why make_home_absolute can work by rewriting the variable itself, and why
 * it has to run before paths are taken. The manifest addresses are likewise put together from
 * update_base_url and a suffix.
 */
#include "config/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/fatal.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> password_database_home() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no value to suggest. Either way this is only a starting size,
    // not a limit.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again.
        // From 16384 bytes it can grow six times, to 1048576; ERANGE at that size ends the search
        // without a home.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown user can show up as a return code of 0 with a null result, so both are
        // tested.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
            return std::nullopt;
        }
        // pw_dir points into the local buffer, so the text is copied into a path before the buffer
        // goes away.
        return fs::path(found->pw_dir);
    }
}

fs::path required_home() {
    auto home = home_dir();
    if (!home) throw Fatal("Cannot determine home directory");
    return *home;
}

fs::path local_dir() { return required_home() / ".local"; }

}  // namespace

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return fs::path(home);
    return password_database_home();
}

void make_home_absolute() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME stays as it is, because home_dir then turns to the password database.
    if (home == nullptr || home[0] == '\0' || home[0] == '/') return;
    std::error_code error;
    fs::path absolute = fs::current_path(error);
    if (error) return;
    // "./home/" and "home" name the same folder; "." parts only clutter it.
    for (const fs::path& part : fs::path(home)) {
        // With the working folder /work, "./home/" becomes /work/home: the dot and the empty part
        // after the last slash are dropped. A ".." part is kept.
        if (!part.empty() && part != ".") absolute /= part;
    }
    ::setenv("HOME", absolute.c_str(), 1);
}

fs::path install_dir() { return required_home() / INSTALL_FOLDER_NAME; }
fs::path temp_dir() { return install_dir() / "temp"; }
fs::path state_file_path() { return install_dir() / "state.json"; }
fs::path log_file_path() { return install_dir() / "launcher.log"; }
fs::path lock_file_path() { return install_dir() / "launcher.lock"; }
fs::path app_executable_path() { return install_dir() / "app" / PRODUCT_FILE_NAME; }
fs::path java_executable_path() { return install_dir() / "jre" / "bin" / "java"; }
fs::path backend_archive_path() { return install_dir() / "java" / "electron-backend.jar"; }
fs::path external_ui_dir() { return install_dir() / "ui"; }
fs::path launcher_install_path() { return local_dir() / "bin" / PRODUCT_FILE_NAME; }

fs::path desktop_entry_path() {
    return local_dir() / "share" / "applications" / (std::string(PRODUCT_FILE_NAME) + ".desktop");
}

std::string update_base_url() {
    const char* value = std::getenv("VDK_UPDATE_URL");
    // The null test has to come first, since a string_view cannot be built from a null pointer.
    if (value == nullptr || !is_valid_utf8(value)) return std::string(DEFAULT_UPDATE_BASE_URL);
    // The manifest suffixes start with their own slash, so one left at the end here would double
    // it.
    std::string url(value);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.empty()) return std::string(DEFAULT_UPDATE_BASE_URL);
    return url;
}

std::string version_manifest_url() { return update_base_url() + std::string(VERSION_MANIFEST_SUFFIX); }
std::string launcher_manifest_url() { return update_base_url() + std::string(LAUNCHER_MANIFEST_SUFFIX); }

}  // namespace vdk
