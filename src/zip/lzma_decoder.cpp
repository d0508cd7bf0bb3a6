/*
 * Decodes LZMA entries by passing the raw stream to liblzma. The first decode call that sees the
 * whole 9-byte header gives it to start(), which sets up the stream; that call and later ones go
 * on through run_lzma. The end comes from the stream's own marker or, without one, from counting
 * output against the declared size, so a decoder serves a single entry.
 */
#include <lzma.h>

#include <algorithm>
#include <cstdlib>

#include "zip/byte_view.hpp"
#include "zip/decoder.hpp"
#include "zip/lzma_status.hpp"

namespace vdk::zip {
namespace {

// Entry data starts with a 2-byte encoder version, a 2-byte properties size
// and the LZMA properties (5 bytes), then the raw LZMA stream.
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kPropertiesSize = 5;

class LzmaDecoder final : public Decoder {
public:
    LzmaDecoder(std::uint64_t uncompressed_size, bool has_end_marker)
        : uncompressed_size_(uncompressed_size), has_end_marker_(has_end_marker) {}
    // LZMA_STREAM_INIT makes this valid even if start() never ran.
    ~LzmaDecoder() override { lzma_end(&stream_); }
    // The stream points to state liblzma allocated; a copy would have lzma_end free it twice.
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool input_ends,
                                                  std::span<unsigned char> out) override {
        std::size_t header_consumed = 0;
        if (!started_) {
            // The header is taken whole or not at all: with 8 of its 9 bytes at hand nothing is
            // consumed, and the caller must offer them again with more.
            if (in.size() < kHeaderSize + kPropertiesSize) {
                if (input_ends) return std::unexpected("LZMA header is truncated");
                return DecodeStep{};
            }
            if (auto started = start(in.first(kHeaderSize + kPropertiesSize)); !started) {
                return std::unexpected(started.error());
            }
            header_consumed = kHeaderSize + kPropertiesSize;
            in = in.subspan(header_consumed);
        }
        // Without an end marker the stream ends where the declared size is reached.
        if (!has_end_marker_) {
            const std::uint64_t left = uncompressed_size_ - produced_;
            if (left == 0) return DecodeStep{header_consumed, 0, true};
            // With a size of 10 and 6 bytes produced, 4 are allowed even when the caller offers
            // room for 5.
            out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left)));
        }
        // Without an end marker the stream may never report its end, so input_ends is withheld
        // from liblzma. Cut data then shows up as steps without progress, which EntryReader::read
        // turns into an error.
        auto step = run_lzma(stream_, in, input_ends && has_end_marker_, out, "LZMA");
        if (!step) return step;
        step->consumed += header_consumed;
        produced_ += step->produced;
        if (!has_end_marker_ && produced_ == uncompressed_size_) step->finished = true;
        return step;
    }

private:
    std::expected<void, std::string> start(std::span<const unsigned char> header) {
        const ByteView v(header);
        if (v.u16(2) != kPropertiesSize) return std::unexpected("LZMA header has an unexpected properties size");
        // The LZMA_VLI_UNKNOWN entry terminates the filter list.
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, header.data() + kHeaderSize, kPropertiesSize) != LZMA_OK) {
            return std::unexpected("LZMA properties are invalid");
        }
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // No back-reference can reach further than the entry's own size, so a
        // larger dictionary claimed by the header would only waste memory.
        const std::uint64_t useful = std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, uncompressed_size_);
        // A header claiming 64 MiB for a 1 MiB entry gets 1 MiB.
        options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(options->dict_size, useful));
        const bool too_large = options->dict_size > kDecoderMemoryLimit;
        const lzma_ret status = too_large ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&stream_, filters);
        // liblzma allocated the options with malloc, as no allocator was given. Freeing them
        // before the checks covers success and both errors.
        std::free(options);
        if (too_large) return std::unexpected("LZMA dictionary is larger than allowed");
        if (status != LZMA_OK) return std::unexpected("LZMA decoder cannot start");
        started_ = true;
        return {};
    }

    std::uint64_t uncompressed_size_;
    bool has_end_marker_;
    std::uint64_t produced_ = 0;
    bool started_ = false;
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<Decoder> make_lzma_decoder(std::uint64_t uncompressed_size, bool has_end_marker) {
    return std::make_unique<LzmaDecoder>(uncompressed_size, has_end_marker);
}

}  // namespace vdk::zip
