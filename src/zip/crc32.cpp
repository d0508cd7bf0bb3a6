#include "zip/crc32.hpp"

#include <isa-l/crc.h>

#include <algorithm>
#include <limits>

namespace vdk::zip {

std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> bytes) {
    // The length is 64 bits wide; the pieces only keep the call obvious.
    constexpr std::size_t MOST = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t count = std::min(bytes.size() - at, MOST);
        crc = crc32_gzip_refl(crc, bytes.data() + at, count);
        at += count;
    }
    return crc;
}

}  // namespace vdk::zip
