#pragma once
// Reads that retry interruptions, the counterpart of write_all. Errors are
// errno values, so each caller words them in its own terms.
#include <cstddef>
#include <cstdint>
#include <expected>

namespace vdk {

// One read of up to `size` bytes: how many came (0 at the end of the file).
std::expected<std::size_t, int> read_some(int fd, void* data, std::size_t size);

// Reads until `size` bytes came or the file ended: how many came, fewer than
// `size` only at the end of the file.
std::expected<std::size_t, int> read_all(int fd, void* data, std::size_t size);

// The same from `offset`, leaving the file position alone (pread).
std::expected<std::size_t, int> read_all_at(int fd, void* data, std::size_t size, std::uint64_t offset);

}  // namespace vdk
