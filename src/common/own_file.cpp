#include "common/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vdk {

namespace {

// What one attempt sees is acted on only if it is still there when looked at
// again; a name that keeps changing under the launcher is given up on.
constexpr int ATTEMPTS = 3;

// A regular file with no other name: writing it changes nothing else.
bool own(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

}  // namespace

std::expected<UniqueFd, int> open_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

std::expected<UniqueFd, int> open_own_file(int folder, const std::string& name, int flags, mode_t mode) {
    // The file is cut only once it is known to be ours: O_TRUNC on a second
    // name would empty the other file too.
    const bool truncate = (flags & O_TRUNC) != 0;
    // O_NONBLOCK: a FIFO put there between the look and the open must not hang it.
    const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        struct stat seen {};
        if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(seen.st_mode)) return std::unexpected(EISDIR);
            // Looked at without opening: opening a device can have effects of its own.
            if (!own(seen) && ::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
                return std::unexpected(errno);
            }
        } else if (errno != ENOENT) {
            return std::unexpected(errno);
        }
        UniqueFd fd(::openat(folder, name.c_str(), open_flags, mode));
        if (!fd) {
            // ELOOP: a link, ENXIO: a FIFO without a reader or a socket, put
            // there since the look.
            if (errno == ELOOP || errno == ENXIO) continue;
            return std::unexpected(errno);
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return std::unexpected(errno);
        if (!own(opened)) continue;
        if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return std::unexpected(errno);
        if (truncate && ::ftruncate(fd.get(), 0) != 0) return std::unexpected(errno);
        return fd;
    }
    return std::unexpected(ELOOP);
}

std::expected<UniqueFd, int> open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
    auto folder = open_folder(path.parent_path());
    if (!folder) return std::unexpected(folder.error());
    return open_own_file(folder->get(), path.filename().string(), flags, mode);
}

}  // namespace vdk
