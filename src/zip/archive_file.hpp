#pragma once
// The archive's file, read by position so that several readers can share it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "common/unique_fd.hpp"

namespace vdk::zip {

class ArchiveFile {
public:
    static std::expected<ArchiveFile, std::string> open(const std::filesystem::path& path);

    std::uint64_t size() const { return size_; }
    // Fills `out` from `offset`; a range past the end of the file is an error.
    std::expected<void, std::string> read_at(std::uint64_t offset, std::span<unsigned char> out) const;

private:
    ArchiveFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

}  // namespace vdk::zip
