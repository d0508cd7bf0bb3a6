#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/text.hpp"

namespace vdk {

std::expected<FileLock, std::string> FileLock::open(const std::filesystem::path& file) {
    // O_NONBLOCK: a FIFO put at the name must not hang the open.
    constexpr int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | common, 0666));
    if (!fd && (errno == EROFS || errno == EACCES || errno == EISDIR)) {
        // Why it cannot be created says more than that it is missing.
        const int cause = errno;
        fd.reset(::open(file.c_str(), O_RDONLY | common));
        if (!fd) return std::unexpected(os_error_text(errno == ENOENT ? cause : errno));
    }
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
    return FileLock(std::move(fd));
}

std::expected<bool, std::string> FileLock::try_lock() {
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

}  // namespace vdk
