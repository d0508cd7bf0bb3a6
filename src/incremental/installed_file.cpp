#include "incremental/installed_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <expected>
#include <span>
#include <vector>

#include "common/disk_flush.hpp"
#include "common/read_all.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/write_all.hpp"
#include "zip/crc32.hpp"

namespace vdk {

namespace fs = std::filesystem;

std::optional<std::pair<UniqueFd, std::string>> open_parent_below(int folder, const fs::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.empty()) return std::nullopt;
    UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(current.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::nullopt;
        current = std::move(next);
    }
    return std::pair{std::move(current), parts.back()};
}

std::optional<UniqueFd> open_regular_below(int folder, const fs::path& relative) {
    auto parent = open_parent_below(folder, relative);
    if (!parent) return std::nullopt;
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    UniqueFd file(::openat(parent->first.get(), parent->second.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file;
}

std::optional<MatchingFile> open_matching_file(int folder, const fs::path& relative, std::uint64_t size,
                                               const std::string& sha256) {
    auto file = open_regular_below(folder, relative);
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != size) return std::nullopt;
    // One pass gives both the digest the index names and the CRC-32 the
    // archive's directory names.
    Sha256 digest;
    std::uint32_t crc = 0;
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const auto got = read_some(file->get(), buffer.data(), buffer.size());
        if (!got) return std::nullopt;
        if (*got == 0) break;
        digest.update(buffer.data(), *got);
        crc = zip::crc32(crc, std::span(buffer).first(*got));
    }
    if (digest.finish_hex() != sha256) return std::nullopt;
    return MatchingFile{std::move(*file), crc};
}

std::expected<void, std::string> take_over_file(int file, const fs::path& destination, const std::string& sha256,
                                                mode_t mode, DiskFlush& flush) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return std::unexpected(os_error_text(errno));
    // A link is the installed file itself: taken only when nothing about it
    // changes (it already has the new mode) and nothing else names it.
    if (info.st_nlink == 1 && (info.st_mode & 07777) == mode) {
        // Linked by descriptor, so the file that was checked is the one linked.
        const std::string self = "/proc/self/fd/" + std::to_string(file);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            flush.entry_written(destination);
            return {};
        }
    }
    UniqueFd copy(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!copy) return std::unexpected(os_error_text(errno));
    if (::fchmod(copy.get(), mode) != 0) return std::unexpected(os_error_text(errno));
    // The copy is checked again: the file may have changed since it was.
    Sha256 digest;
    std::vector<char> buffer(1 << 17);
    for (std::uint64_t at = 0;;) {
        const auto got = read_all_at(file, buffer.data(), buffer.size(), at);
        if (!got) return std::unexpected(os_error_text(got.error()));
        if (*got == 0) {
            if (digest.finish_hex() != sha256) return std::unexpected("the installed file changed while it was copied");
            flush.file_written(destination);
            return {};
        }
        digest.update(buffer.data(), *got);
        if (auto written = write_all(copy.get(), buffer.data(), *got); !written) {
            return std::unexpected(written.error());
        }
        at += *got;
    }
}

}  // namespace vdk
