#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "common/file_system_calls.hpp"

namespace vdk {

// Writes every byte, retrying short writes and interruptions. Error: the OS
// cause text.
std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size,
                                           const FileSystemCalls& calls = system_calls());

// The same, for callers that act on the cause (a full disk): error is errno.
std::expected<void, int> write_all_or_errno(int fd, const void* data, std::size_t size,
                                            const FileSystemCalls& calls = system_calls());

// Every byte at `offset`, leaving the file position alone (pwrite), for files
// filled in parts out of order. Error: errno.
std::expected<void, int> write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset);

}  // namespace vdk
