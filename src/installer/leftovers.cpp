/*
 * Deletes directory entries picked by a name test, in two passes: list the matches, then remove
 * them. The two leftover functions differ only in the test they pass, and what comes back is the
 * paths whose removal succeeded.
 */
#include "installer/leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>

#include "common/sibling_names.hpp"
#include "installer/staging.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Removes a file, or a folder with everything in it; links are removed, never followed.
bool remove_entry(const fs::path& path) {
    // lstat describes a link itself, so a link to a folder is not S_ISDIR and goes to unlink.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (S_ISDIR(info.st_mode)) {
        remove_tree(path);
        // remove_tree returns no result, so success is judged by whether the path is still there.
        return ::access(path.c_str(), F_OK) != 0;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

std::vector<fs::path> remove_entries_in(const fs::path& folder, const std::function<bool(std::string_view)>& matches) {
    std::vector<fs::path> found;
    std::error_code error;
    // An unreadable or missing folder yields no matches; an error midway ends the listing, but
    // matches found so far are still removed.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (matches(it->path().filename().native())) found.push_back(it->path());
    }
    // Removed after the listing: removing while listing may skip entries.
    std::vector<fs::path> removed;
    for (const fs::path& path : found) {
        if (remove_entry(path)) removed.push_back(path);
    }
    return removed;
}

std::vector<fs::path> remove_leftovers_in(const fs::path& folder) {
    return remove_entries_in(folder, [](std::string_view name) { return is_sibling_name(name); });
}

std::vector<fs::path> remove_leftovers_beside(const fs::path& target) {
    return remove_entries_in(target.parent_path(),
                             [&target](std::string_view name) { return is_sibling_name_of(name, target); });
}

}  // namespace vdk
