#include <zlib.h>

#include <climits>

#include "common/fatal.hpp"
#include "zip/decoder.hpp"

namespace vdk::zip {
namespace {

class DeflateDecoder final : public Decoder {
public:
    DeflateDecoder() {
        // Raw deflate: entry data carries no zlib header or trailer.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw Fatal("inflateInit2 failed");
    }
    ~DeflateDecoder() override { inflateEnd(&stream_); }
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool,
                                                  std::span<unsigned char> out) override {
        stream_.next_in = const_cast<Bytef*>(in.data());
        stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
        const uInt in_before = stream_.avail_in;
        const uInt out_before = stream_.avail_out;
        const int status = inflate(&stream_, Z_NO_FLUSH);
        DecodeStep step{in_before - stream_.avail_in, out_before - stream_.avail_out, status == Z_STREAM_END};
        if (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR) return step;
        return std::unexpected(std::string("deflate data error: ") +
                               (stream_.msg != nullptr ? stream_.msg : "invalid data"));
    }

private:
    z_stream stream_{};
};

}  // namespace

std::unique_ptr<Decoder> make_deflate_decoder() { return std::make_unique<DeflateDecoder>(); }

}  // namespace vdk::zip
