/*
 * Wraps read and pread so that an interrupted call is repeated instead of reported. One loop fills
 * whole buffers for both: a given offset selects pread, a missing one the descriptor's own
 * position. read_some bypasses that loop and makes a single read, which may bring fewer bytes than
 * asked even before the end.
 */
#include "common/read_all.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vdk {

namespace {

ssize_t read_once(int fd, char* data, std::size_t size, std::optional<std::uint64_t> offset) {
    for (;;) {
        const ssize_t got = offset ? ::pread(fd, data, size, static_cast<off_t>(*offset)) : ::read(fd, data, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

std::expected<std::size_t, int> fill(int fd, void* data, std::size_t size, std::optional<std::uint64_t> offset) {
    char* next = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // With offset 100 and 30 bytes done, the next pread starts at 130.
        const auto at = offset ? std::optional<std::uint64_t>(*offset + done) : std::nullopt;
        const ssize_t got = read_once(fd, next + done, size - done, at);
        // The count read so far is dropped on an error.
        if (got < 0) return std::unexpected(errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

std::expected<std::size_t, int> read_some(int fd, void* data, std::size_t size) {
    const ssize_t got = read_once(fd, static_cast<char*>(data), size, std::nullopt);
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

std::expected<std::size_t, int> read_all(int fd, void* data, std::size_t size) {
    return fill(fd, data, size, std::nullopt);
}

std::expected<std::size_t, int> read_all_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
    return fill(fd, data, size, offset);
}

}  // namespace vdk
