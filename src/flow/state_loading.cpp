/*
 * Looks at the name of the state file before reading it, and makes way for a new one when
 * something other than a regular file stands there. The kind is taken from lstat, the odd entry
 * renamed to a free name, and a default state saved and returned. If the rename fails, the run
 * still goes on with a default state.
 */
#include "flow/state_loading.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/chrono.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "flow/state_saving.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// What stands at the name, for the log.
const char* kind_of(mode_t mode) {
    // The mode must come from lstat: stat would follow a link and never report one.
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Errors other than ENOENT count as taken, so a name that cannot be examined is passed over; a
// dangling link is taken too.
bool name_taken(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

fs::path broken_state_name(const fs::path& state_file, std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::string base = state_file.string() + fmt::format(".broken-{:%Y%m%dT%H%M%SZ}", seconds);
    fs::path name = base;
    // With the plain name and "-2" taken, the loop stops at "-3". It ends at "-999" at the latest,
    // returned without a further look.
    for (int n = 2; name_taken(name) && n < 1000; ++n) name = base + "-" + std::to_string(n);
    return name;
}

LocalState load_or_renew_state(const fs::path& state_file, SignedSerials serials) {
    struct stat info {};
    // A missing file also goes to load_local_state, as does one lstat cannot examine.
    if (::lstat(state_file.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return load_local_state(state_file, serials);
    }
    auto& log = log::get(log::MAIN);
    const fs::path aside = broken_state_name(state_file, std::chrono::system_clock::now());
    if (std::rename(state_file.c_str(), aside.c_str()) != 0) {
        // Read first, since the calls that build the log line may change errno.
        const std::string cause = os_error_text(errno);
        log.warn("state.json is {}, and cannot be moved aside to {}: {}", kind_of(info.st_mode), display(aside), cause);
        // Nothing is saved here, as the odd entry still holds the name.
        return LocalState{};
    }
    log.warn("state.json is {}: moved aside to {}", kind_of(info.st_mode), display(aside));
    const LocalState fresh;
    save_state_or_warn(fresh, state_file);
    return fresh;
}

}  // namespace vdk
