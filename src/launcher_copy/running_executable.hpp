#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace vdk {

// The file the kernel started this process from, links already resolved.
// Error: the operating system's cause text.
std::expected<std::filesystem::path, std::string> running_executable();

// The image this process runs, readable even when its file was since
// replaced or removed.
inline constexpr const char* RUNNING_IMAGE = "/proc/self/exe";

}  // namespace vdk
