#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vdk {

// SHA-256 of the whole file as 64 lowercase hexadecimal digits; nothing when
// the file cannot be opened or read to its end.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace vdk
