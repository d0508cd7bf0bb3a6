/*
 * Lists an open folder and reads link targets relative to a folder descriptor, reporting failures
 * as the OS cause text.
 */
#include "incremental/folder_reading.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"

namespace vdk {

std::expected<FolderListing, std::string> list_folder(int folder) {
    // A descriptor of its own: closedir closes the one it was handed.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return std::unexpected(os_error_text(errno));
    FolderListing dir(::fdopendir(listed));
    if (!dir) {
        // Saved first, as close may change errno; a failed fdopendir leaves the descriptor to be
        // closed here.
        const int cause = errno;
        ::close(listed);
        return std::unexpected(os_error_text(cause));
    }
    return dir;
}

std::expected<std::string, std::string> link_target(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (got < 0) return std::unexpected(os_error_text(errno));
        // readlinkat cuts a long target short without an error, so a full buffer counts as cut:
        // 256 bytes into 256 means another try with 512.
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace vdk
