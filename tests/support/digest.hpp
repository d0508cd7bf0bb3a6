#pragma once
// The SHA-256 digests tests expect: 64 lowercase hexadecimal digits.
#include <filesystem>
#include <string>
#include <string_view>

namespace vdk::test {

std::string sha256_hex(std::string_view bytes);
// Of a whole file; throws when the file cannot be read, so a fixture that
// is missing never passes for one whose digest is wrong.
std::string sha256_hex_of_file(const std::filesystem::path& file);

}  // namespace vdk::test
