#pragma once
// Texts shown to people or written to files must be valid UTF-8, whatever the
// bytes of a path or an OS message were.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vdk {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// A path as shown to people and written into logs and state.json.
std::string display(const std::filesystem::path& path);

// The operating system's text for an errno value ("Permission denied").
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace vdk
