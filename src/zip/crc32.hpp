#pragma once
// The CRC-32 ZIP and gzip record (ISA-L's, several times zlib's speed on
// large buffers), continued from `crc` (0 to begin) over `bytes`.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vdk::zip {

std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> bytes);

}  // namespace vdk::zip
