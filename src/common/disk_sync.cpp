#include "common/disk_sync.hpp"

#include <fcntl.h>

#include <cerrno>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vdk {
namespace {

// O_NONBLOCK: a FIFO or device standing at the path must not hold us up.
std::expected<UniqueFd, int> open_for_sync(int folder, const std::filesystem::path& path, int flags) {
    UniqueFd fd(::openat(folder, path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// A file system that cannot sync a file or folder (EINVAL) has nothing to flush.
std::expected<void, int> checked(int rc) {
    if (rc == 0 || errno == EINVAL) return {};
    return std::unexpected(errno);
}

std::expected<void, std::string> as_text(std::expected<void, int> result) {
    if (!result) return std::unexpected(os_error_text(result.error()));
    return {};
}

}  // namespace

std::expected<void, std::string> sync_file(const std::filesystem::path& file, const FileSystemCalls& calls) {
    auto fd = open_for_sync(AT_FDCWD, file, 0);
    if (!fd) return std::unexpected(os_error_text(fd.error()));
    return as_text(checked(calls.fsync(fd->get())));
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder, const FileSystemCalls& calls) {
    return as_text(sync_path(folder, SyncWhat::Folder, calls));
}

std::expected<void, int> sync_path(const std::filesystem::path& path, SyncWhat what, const FileSystemCalls& calls) {
    return sync_path_at(AT_FDCWD, path, what, calls);
}

std::expected<void, int> sync_path_at(int at, const std::filesystem::path& path, SyncWhat what,
                                      const FileSystemCalls& calls) {
    const bool folder = what == SyncWhat::Folder;
    auto fd = open_for_sync(at, path, folder ? O_DIRECTORY : O_NOFOLLOW);
    if (!fd) return std::unexpected(fd.error());
    return checked(folder ? calls.fsync(fd->get()) : calls.fdatasync(fd->get()));
}

}  // namespace vdk
