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

namespace {

// Copies the whole of `file` into `copy`, checking the digest on the way.
std::expected<void, std::string> copy_checked(int file, int copy, const std::string* sha256) {
    Sha256 digest;
    std::vector<char> buffer(1 << 17);
    for (std::uint64_t at = 0;;) {
        const auto got = read_all_at(file, buffer.data(), buffer.size(), at);
        if (!got) return std::unexpected(os_error_text(got.error()));
        if (*got == 0) break;
        if (sha256) digest.update(buffer.data(), *got);
        if (auto written = write_all(copy, buffer.data(), *got); !written) return written;
        at += *got;
    }
    if (sha256 && digest.finish_hex() != *sha256) {
        return std::unexpected("the installed file changed while it was copied");
    }
    return {};
}

}  // namespace

std::expected<void, std::string> take_over_file(int file, const NewFile& at, std::string_view shown, mode_t mode,
                                                const std::string* sha256, DiskFlush* flush) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return std::unexpected(os_error_text(errno));
    // A link is the installed file itself: taken only when nothing about it
    // changes (it already has the new mode) and nothing else names it.
    if (info.st_nlink == 1 && (info.st_mode & 07777) == mode) {
        // Linked by descriptor, so the file that was checked is the one linked.
        const std::string self = "/proc/self/fd/" + std::to_string(file);
        if (::linkat(AT_FDCWD, self.c_str(), at.folder, at.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (flush) flush->entry_written(at.path);
            return {};
        }
    }
    return write_new_file(
        at, shown, [&](int copy) { return copy_checked(file, copy, sha256); }, [mode](int) { return mode; }, flush);
}

}  // namespace vdk
