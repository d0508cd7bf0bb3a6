#pragma once
// Reading a small file (a key, a state file) whole, through a close-on-exec
// descriptor.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vdk {

// Error: the operating system's cause text, or "larger than N bytes".
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                        std::size_t limit = 1 << 20);

}  // namespace vdk
