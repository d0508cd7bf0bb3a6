#include "flow/disk_room.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/log.hpp"
#include "config/paths.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MEGABYTE = 1000 * 1000;

// An index may announce any sizes; their sum must not wrap round to room.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
    // Compares by subtraction because a + b could wrap before the test: with a at the maximum less
    // 5 and b at 10, 10 > 5 yields the maximum.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// What the archive unpacks to: by its index when it has one that could be
// had, else by the manifest's "unpackedSize" (a tar.gz's, or a ZIP's
// without an index); nothing without either.
std::uint64_t unpacked_bytes(const ComponentUpdate& component, const std::expected<ZipIndex, std::string>* index) {
    if (index && *index) {
        std::uint64_t total = 0;
        for (const ZipIndexEntry& entry : (*index)->entries) total = add_capped(total, entry.size);
        return total;
    }
    if (index) log::get(log::MAIN).warn("Index of {} not used for the space check: {}", component.id, index->error());
    return component.kind == ComponentKind::File ? 0 : component.unpacked_size.value_or(0);
}

// The part of the download already on the disk, which a resume continues
// and a fresh start frees before it writes.
std::uint64_t kept_bytes(const fs::path& download, std::uint64_t size) {
    struct stat info {};
    if (::lstat(download.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    // Capped at size so that the subtraction in check_disk_room cannot wrap below zero: a file of
    // 120 bytes for a component of 100 counts as 100.
    return std::min(static_cast<std::uint64_t>(info.st_size), size);
}

// One decimal, the need rounded up and the free space down, so a refusal
// never reads as if the numbers would fit.
std::string megabytes(std::uint64_t bytes, bool round_up) {
    const std::uint64_t tenths = bytes / (MEGABYTE / 10) + (round_up && bytes % (MEGABYTE / 10) != 0 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::expected<void, std::string> enough_room(std::uint64_t needed, std::uint64_t free_bytes) {
    if (needed <= free_bytes) return {};
    return std::unexpected("Not enough disk space: " + megabytes(needed, true) + " MB needed, " +
                           megabytes(free_bytes, false) + " MB free");
}

std::optional<std::uint64_t> free_bytes_at(const fs::path& path) {
    for (fs::path at = path; !at.empty(); at = at.parent_path()) {
        struct statvfs space {};
        if (::statvfs(at.c_str(), &space) == 0) {
            return static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
        }
        // Only a missing path sends the walk up to its parent. The root is its own parent, so
        // without the second test the loop would not end there.
        if (errno != ENOENT || at == at.parent_path()) return std::nullopt;
    }
    return std::nullopt;
}

std::expected<void, std::string> check_room(std::uint64_t needed) {
    const auto free_bytes = free_bytes_at(install_dir());
    if (!free_bytes) return {};
    return enough_room(needed, *free_bytes);
}

std::expected<void, std::string> check_disk_room(const ComponentUpdate& component, const fs::path& download,
                                                 const std::expected<ZipIndex, std::string>* index) {
    const std::uint64_t unpacked = unpacked_bytes(component, index);
    return check_room(add_capped(component.size - kept_bytes(download, component.size), unpacked));
}

std::expected<void, std::string> check_download_room(std::uint64_t size, const fs::path& download) {
    if (size == 0) return {};
    return check_room(size - kept_bytes(download, size));
}

}  // namespace vdk
