/*
 * A relative path is walked with mkdirat and openat, each step taken from the descriptor of the
 * folder before it.
 */
#include "installer/folder_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vdk {

std::expected<UniqueFd, int> make_folders_below(int base, const std::filesystem::path& relative) {
    constexpr int FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // A descriptor of its own for the base, so the caller's stays open when `current` is replaced.
    UniqueFd current(::openat(base, ".", FOLDER));
    if (!current) return std::unexpected(errno);
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        // EEXIST may also mean a file or a link; the openat below tells them apart.
        if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
        UniqueFd next(::openat(current.get(), part.c_str(), FOLDER));
        if (!next) return std::unexpected(errno == ELOOP ? ENOTDIR : errno);
        current = std::move(next);
    }
    return current;
}

}  // namespace vdk
