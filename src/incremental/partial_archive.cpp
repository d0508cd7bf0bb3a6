/*
 * Makes a file of the archive's full size up front, so that parts can be written at their own
 * offsets in any order. The object owns the file: `create` empties whatever file stood at the
 * path, and destruction removes it.
 */
#include "incremental/partial_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/own_file.hpp"
#include "common/text.hpp"
#include "common/write_all.hpp"

namespace vdk {

namespace fs = std::filesystem;

std::expected<PartialArchive, std::string> PartialArchive::create(fs::path path, std::uint64_t size) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(display(path.parent_path()) + ": " + os_error_text(error));
    auto fd = open_own_file(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (!fd) return std::unexpected(display(path) + ": " + os_error_text(fd.error()));
    // Parts not yet written read as zeros.
    if (::ftruncate(fd->get(), static_cast<off_t>(size)) != 0) {
        const int cause = errno;
        ::unlink(path.c_str());
        return std::unexpected(display(path) + ": " + os_error_text(cause));
    }
    return PartialArchive(std::move(path), std::move(*fd), size);
}

// Leaves the source's path empty, which tells its destructor not to remove the file that now
// belongs to this object.
PartialArchive::PartialArchive(PartialArchive&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)), size_(other.size_) {}

PartialArchive::~PartialArchive() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> PartialArchive::write_at(std::uint64_t offset, std::span<const char> bytes) const {
    // Subtracting after the first test avoids a sum that could overflow: with size 100 and offset
    // 90, 10 bytes fit and 11 are refused.
    if (offset > size_ || bytes.size() > size_ - offset) {
        return std::unexpected(display(path_) + ": a part beyond the archive's size");
    }
    if (auto written = write_all_at(fd_.get(), bytes.data(), bytes.size(), offset); !written) {
        return std::unexpected("Write error: " + display(path_) + ": " + os_error_text(written.error()));
    }
    return {};
}

}  // namespace vdk
