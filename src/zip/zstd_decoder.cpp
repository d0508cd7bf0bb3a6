#include <zstd.h>

#include "common/fatal.hpp"
#include "zip/decoder.hpp"

namespace vdk::zip {
namespace {

// Windows larger than this would let a header claim more memory than the limit.
constexpr int kMaxWindowLog = 27;
static_assert((std::uint64_t{1} << kMaxWindowLog) <= kDecoderMemoryLimit);

class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder() : stream_(ZSTD_createDStream()) {
        if (stream_ == nullptr) throw Fatal("ZSTD_createDStream failed");
        ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kMaxWindowLog);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool input_ends,
                                                  std::span<unsigned char> out) override {
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        const std::size_t hint = ZSTD_decompressStream(stream_, &output, &input);
        if (ZSTD_isError(hint)) return std::unexpected(std::string("zstd data error: ") + ZSTD_getErrorName(hint));
        // 0 means a frame is complete and flushed; the entry ends with its last frame.
        const bool finished = hint == 0 && input_ends && input.pos == in.size();
        return DecodeStep{input.pos, output.pos, finished};
    }

private:
    ZSTD_DStream* stream_;
};

}  // namespace

std::unique_ptr<Decoder> make_zstd_decoder() { return std::make_unique<ZstdDecoder>(); }

}  // namespace vdk::zip
