#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "zip/decoder.hpp"
#include "zip/inflate_errors.hpp"

namespace vdk::zip {
namespace {

// ISA-L's streaming inflate: the same Deflate as any other, decoded about
// half again as fast as zlib on large entries.
class DeflateDecoder final : public Decoder {
public:
    // Raw deflate: entry data carries no zlib header or trailer. The state
    // is some 80 KiB, so it lives on the heap with the decoder.
    DeflateDecoder() {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_DEFLATE;
    }

    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool,
                                                  std::span<unsigned char> out) override {
        constexpr std::size_t MOST = std::numeric_limits<std::uint32_t>::max();
        state_.next_in = const_cast<std::uint8_t*>(in.data());
        state_.avail_in = static_cast<std::uint32_t>(std::min(in.size(), MOST));
        state_.next_out = out.data();
        state_.avail_out = static_cast<std::uint32_t>(std::min(out.size(), MOST));
        const std::uint32_t in_before = state_.avail_in;
        const std::uint32_t out_before = state_.avail_out;
        const int status = isal_inflate(&state_);
        if (status != ISAL_DECOMP_OK) return std::unexpected("deflate data error: " + inflate_error_text(status));
        return DecodeStep{in_before - state_.avail_in, out_before - state_.avail_out,
                          state_.block_state == ISAL_BLOCK_FINISH};
    }

private:
    inflate_state state_{};
};

}  // namespace

std::unique_ptr<Decoder> make_deflate_decoder() { return std::make_unique<DeflateDecoder>(); }

}  // namespace vdk::zip
