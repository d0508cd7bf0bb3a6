#pragma once
// Reading a small file (a key, a state file, a record) whole, through a
// close-on-exec descriptor.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vdk {

// What is left of the open descriptor `fd`, read to its end. Error: the
// operating system's cause text, or "larger than N bytes".
std::expected<std::string, std::string> read_to_end(int fd, std::size_t limit);

// Error: the operating system's cause text, or "larger than N bytes".
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                        std::size_t limit = 1 << 20);

// The text of a regular file of at most `limit` bytes; nothing for anything
// else or on any failure. Opened without blocking, so a FIFO standing there
// never hangs the caller, and a device such as /dev/zero is refused before a
// byte is read. `extra_open_flags` adds to the open flags (O_NOFOLLOW, say).
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             int extra_open_flags = 0);

}  // namespace vdk
