#pragma once
// A file of an archive's full size that holds only the parts fetched so far,
// each at its own offset (the rest reads as zeros and takes no disk space on
// the usual file systems). Removed when the object goes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "common/unique_fd.hpp"

namespace vdk {

class PartialArchive {
public:
    // Creates (or empties) `path` and gives it `size` bytes; anything but a
    // regular file there is replaced. Error: "<path>: <cause>".
    static std::expected<PartialArchive, std::string> create(std::filesystem::path path, std::uint64_t size);

    PartialArchive(PartialArchive&& other) noexcept;
    PartialArchive& operator=(PartialArchive&&) = delete;
    ~PartialArchive();

    const std::filesystem::path& path() const { return path_; }
    // Safe to call from the transfer's thread; writes one after another.
    std::expected<void, std::string> write_at(std::uint64_t offset, std::span<const char> bytes) const;

private:
    PartialArchive(std::filesystem::path path, UniqueFd fd, std::uint64_t size)
        : path_(std::move(path)), fd_(std::move(fd)), size_(size) {}
    std::filesystem::path path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

}  // namespace vdk
