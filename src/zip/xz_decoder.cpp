/*
 * Decodes xz entries with liblzma's stream decoder, which reads the format's own headers and finds
 * the end itself.
 */
#include <lzma.h>

#include "common/fatal.hpp"
#include "zip/decoder.hpp"
#include "zip/lzma_status.hpp"

namespace vdk::zip {
namespace {

class XzDecoder final : public Decoder {
public:
    XzDecoder() {
        // Flags of 0 leave out LZMA_CONCATENATED, so decoding ends after one xz stream.
        if (lzma_stream_decoder(&stream_, kDecoderMemoryLimit, 0) != LZMA_OK) throw Fatal("lzma_stream_decoder failed");
    }
    ~XzDecoder() override { lzma_end(&stream_); }
    // A copy would share liblzma's state, and lzma_end would free it twice.
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool input_ends,
                                                  std::span<unsigned char> out) override {
        return run_lzma(stream_, in, input_ends, out, "xz");
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<Decoder> make_xz_decoder() { return std::make_unique<XzDecoder>(); }

}  // namespace vdk::zip
