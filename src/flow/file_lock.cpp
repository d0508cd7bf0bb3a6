#include "flow/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/own_file.hpp"
#include "common/text.hpp"

namespace vdk {

namespace {

// Replacing the file under a holder takes an odd file planted again and
// again; past this many rounds the lock is given up instead of chased.
constexpr int REOPEN_ROUNDS = 3;

std::expected<UniqueFd, std::string> open_lock_file(const std::filesystem::path& file) {
    auto fd = open_own_file(file, O_RDWR | O_CREAT);
    if (!fd && (fd.error() == EROFS || fd.error() == EACCES)) {
        // Why it cannot be created says more than that it is missing.
        const int cause = fd.error();
        fd = open_own_file(file, O_RDONLY);
        if (!fd) return std::unexpected(os_error_text(fd.error() == ENOENT ? cause : fd.error()));
    }
    if (!fd) return std::unexpected(os_error_text(fd.error()));
    return std::move(*fd);
}

}  // namespace

std::expected<FileLock, std::string> FileLock::open(const std::filesystem::path& file) {
    auto fd = open_lock_file(file);
    if (!fd) return std::unexpected(fd.error());
    return FileLock(file, std::move(*fd));
}

// A launcher that replaced an odd file at the name just before this one
// opened it may have removed the very file this one locked: the lock counts
// only while the name still leads to the locked file.
bool FileLock::still_named() {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd_.get(), &held) == 0 && ::lstat(file_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

std::expected<bool, std::string> FileLock::try_lock() {
    for (int reopened_rounds = 0;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            if (still_named()) return true;
            if (++reopened_rounds > REOPEN_ROUNDS) return std::unexpected("the lock file keeps being replaced");
            auto reopened = open_lock_file(file_);
            if (!reopened) return std::unexpected(reopened.error());
            fd_ = std::move(*reopened);  // closing the old descriptor releases its lock
            continue;
        }
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

}  // namespace vdk
