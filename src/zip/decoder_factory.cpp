/*
 * Maps an entry's method number to a newly made decoder; a number not listed gives an error text
 * that includes it.
 */
#include "zip/decoder.hpp"

namespace vdk::zip {
namespace {

// Consulted for method 14 only, as other methods give this flag bit a different meaning.
constexpr std::uint16_t kFlagLzmaEndMarker = 1u << 1;

}  // namespace

std::expected<std::unique_ptr<Decoder>, std::string> make_decoder(std::uint16_t method, std::uint16_t flags,
                                                                  std::uint64_t uncompressed_size) {
    switch (method) {
        case 0: return make_stored_decoder();
        case 8: return make_deflate_decoder();
        case 9: return make_deflate64_decoder();
        case 12: return make_bzip2_decoder();
        case 14: return make_lzma_decoder(uncompressed_size, (flags & kFlagLzmaEndMarker) != 0);
        case 93: return make_zstd_decoder();
        case 95: return make_xz_decoder();
        default: return std::unexpected("unsupported compression method " + std::to_string(method));
    }
}

}  // namespace vdk::zip
