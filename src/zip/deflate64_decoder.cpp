/*
 * Puts Deflate64Inflater behind the Decoder interface. The inflater keeps its window and bit
 * position between calls and has no reset, so an entry needs a decoder of its own.
 */
#include "zip/decoder.hpp"
#include "zip/deflate64.hpp"

namespace vdk::zip {
namespace {

class Deflate64Decoder final : public Decoder {
public:
    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool input_ends,
                                                  std::span<unsigned char> out) override {
        return inflater_.inflate(in, input_ends, out);
    }

private:
    Deflate64Inflater inflater_;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64_decoder() { return std::make_unique<Deflate64Decoder>(); }

}  // namespace vdk::zip
