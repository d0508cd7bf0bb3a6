#pragma once
// Applies a patch made with the old file as the compressor's prefix (one
// Zstandard frame), read as a stream: the base is mapped read-only and the
// output decoded straight into its file, mapped at its final size, so no
// window buffer grows with the file, no file is read into memory by hand and
// the patch itself is never held whole.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace vdk {

// The largest window a patch may ask for.
inline constexpr std::uint64_t PATCH_WINDOW_LIMIT = 2ull << 30;

// Fills the span with the patch's next bytes: how many came, 0 at its end.
using PatchInput = std::function<std::expected<std::size_t, std::string>(std::span<unsigned char>)>;

// `base` is an open regular file (never written), `output` a new, empty file
// open for reading and writing, and `size` the bytes the result must have:
// a frame that says otherwise is refused before anything is written.
// Result: the bytes written. Error: why the patch was refused or failed;
// `output` is then of no use.
std::expected<std::uint64_t, std::string> apply_zstd_patch(const PatchInput& patch, int base, int output,
                                                           std::uint64_t size);

}  // namespace vdk
