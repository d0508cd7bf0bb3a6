/*
 * Reads a descriptor to its end in 64 KiB pieces and gives up once a size limit is passed. Both
 * functions that take a path open it and hand the descriptor to that same loop. One reports the
 * cause of a failure, the other first insists on a regular file and turns failures into an empty
 * result.
 */
#include "common/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/read_all.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

std::expected<std::string, std::string> read_to_end(int fd, std::size_t limit) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const auto got = read_some(fd, buffer, sizeof buffer);
        if (!got) return std::unexpected(os_error_text(got.error()));
        // The limit is inclusive: a file of exactly `limit` bytes reaches this return.
        if (*got == 0) return text;
        // The file may grow while it is read.
        if (text.size() + *got > limit) return std::unexpected("larger than " + std::to_string(limit) + " bytes");
        text.append(buffer, *got);
    }
}

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    return read_to_end(fd.get(), limit);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             int extra_open_flags) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_open_flags));
    if (!fd) return std::nullopt;
    struct stat info {};
    // Checked on the descriptor rather than the path, so the file examined is the one read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
    auto text = read_to_end(fd.get(), limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace vdk
