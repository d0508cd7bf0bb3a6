/*
 * Feeds caller-owned buffers through libbz2's streaming decompressor and reports how far each side
 * moved. The stream state lives from constructor to destructor, so one object decodes one stream.
 */
#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "common/fatal.hpp"
#include "zip/decoder.hpp"

namespace vdk::zip {
namespace {

class Bzip2Decoder final : public Decoder {
public:
    Bzip2Decoder() {
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw Fatal("BZ2_bzDecompressInit failed");
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }
    // libbz2's state points back to stream_, and a copy would also end the same state twice.
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool,
                                                  std::span<unsigned char> out) override {
        // libbz2 refuses calls after the end of the stream, so later calls consume nothing and
        // repeat the finished result.
        if (ended_) return DecodeStep{0, 0, true};
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        // libbz2 counts in unsigned int. A larger span is clipped, and the rest is simply reported
        // as unconsumed.
        stream_.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT_MAX));
        stream_.next_out = reinterpret_cast<char*>(out.data());
        stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
        const unsigned in_before = stream_.avail_in;
        const unsigned out_before = stream_.avail_out;
        const int status = BZ2_bzDecompress(&stream_);
        if (status != BZ_OK && status != BZ_STREAM_END) {
            return std::unexpected("bzip2 data error (code " + std::to_string(status) + ")");
        }
        ended_ = status == BZ_STREAM_END;
        return DecodeStep{in_before - stream_.avail_in, out_before - stream_.avail_out, ended_};
    }

private:
    bz_stream stream_{};
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_bzip2_decoder() { return std::make_unique<Bzip2Decoder>(); }

}  // namespace vdk::zip
