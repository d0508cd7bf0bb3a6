#pragma once
// Base64 (RFC 4648, standard alphabet, padded) as signature files carry it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdk {

std::string base64_encode(std::span<const unsigned char> bytes);

// Nothing unless `text` is canonical padded base64: no whitespace, no
// missing or extra padding, no stray bits in the last group. A lenient
// decoder would let one signature have several spellings.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace vdk
