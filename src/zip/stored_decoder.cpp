/*
 * Passes uncompressed entry data through unchanged, behind the Decoder interface.
 */
#include <algorithm>
#include <cstring>

#include "zip/decoder.hpp"

namespace vdk::zip {
namespace {

class StoredDecoder final : public Decoder {
public:
    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool input_ends,
                                                  std::span<unsigned char> out) override {
        const std::size_t n = std::min(in.size(), out.size());
        // Empty spans may hold null pointers, which memcpy must not be given.
        if (n > 0) std::memcpy(out.data(), in.data(), n);
        // With 10 last bytes in and room for 4, it is not finished yet.
        return DecodeStep{n, n, input_ends && n == in.size()};
    }
};

}  // namespace

std::unique_ptr<Decoder> make_stored_decoder() { return std::make_unique<StoredDecoder>(); }

}  // namespace vdk::zip
