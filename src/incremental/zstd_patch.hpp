#pragma once
// Applies a patch made with the old file as the compressor's prefix (one
// Zstandard frame): the base is mapped read-only and the output decoded
// straight into its file, mapped at its final size, so no window buffer grows
// with the file and neither file is read into memory by hand.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vdk {

// The largest window a patch may ask for.
inline constexpr std::uint64_t PATCH_WINDOW_LIMIT = 2ull << 30;

// `base` is an open regular file (never written), `output` a new, empty file
// open for reading and writing. Result: the bytes written. Error: why the
// patch was refused or failed; `output` is then of no use.
std::expected<std::uint64_t, std::string> apply_zstd_patch(std::span<const unsigned char> patch, int base,
                                                           int output);

}  // namespace vdk
