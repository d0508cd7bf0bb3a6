#include "common/disk_sync.hpp"

#include <fcntl.h>

#include <cerrno>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vdk {
namespace {

// O_NONBLOCK: a FIFO or device standing at the path must not hold us up.
std::expected<UniqueFd, std::string> open_for_sync(const std::filesystem::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (!fd) return std::unexpected(os_error_text(errno));
    return fd;
}

// A file system that cannot sync a folder (EINVAL) has nothing to flush.
std::expected<void, std::string> checked(int rc) {
    if (rc == 0 || errno == EINVAL) return {};
    return std::unexpected(os_error_text(errno));
}

}  // namespace

std::expected<void, std::string> sync_file(const std::filesystem::path& file, const FileSystemCalls& calls) {
    auto fd = open_for_sync(file, 0);
    if (!fd) return std::unexpected(fd.error());
    return checked(calls.fsync(fd->get()));
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder, const FileSystemCalls& calls) {
    auto fd = open_for_sync(folder.empty() ? "." : folder, O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return checked(calls.fsync(fd->get()));
}

std::expected<void, std::string> sync_file_system_of(const std::filesystem::path& folder,
                                                     const FileSystemCalls& calls) {
    auto fd = open_for_sync(folder, O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return checked(calls.syncfs(fd->get()));
}

}  // namespace vdk
