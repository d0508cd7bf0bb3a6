/*
 * Repeats single writes, which may take only part of the data, until every byte is written or an
 * error other than EINTR occurs. write_all_or_errno uses the given FileSystemCalls and the file
 * position, write_all_at calls pwrite at an offset it advances itself, and write_all turns the
 * errno of the first into text.
 */
#include "common/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"

namespace vdk {

std::expected<void, int> write_all_or_errno(int fd, const void* data, std::size_t size, const FileSystemCalls& calls) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = calls.write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        next += written;
        // After a short write of 3 bytes out of 10, the next call starts at byte 3 with 7 left.
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<void, int> write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, next, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        next += written;
        size -= static_cast<std::size_t>(written);
        // pwrite does not move the file position, so without this step the next part would
        // overwrite the one just written.
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size,
                                           const FileSystemCalls& calls) {
    auto written = write_all_or_errno(fd, data, size, calls);
    if (!written) return std::unexpected(os_error_text(written.error()));
    return {};
}

}  // namespace vdk
