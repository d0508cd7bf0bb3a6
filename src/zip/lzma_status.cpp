/*
 * Runs one lzma_code call over the caller's buffers and reports the bytes consumed and produced,
 * or an error text that starts with the caller's word for the format. State between calls lives in
 * the lzma_stream, while the buffers are set anew each time.
 */
#include "zip/lzma_status.hpp"

namespace vdk::zip {
namespace {

const char* describe(lzma_ret status) {
    switch (status) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "needs more memory than allowed";
        case LZMA_FORMAT_ERROR: return "unrecognised format";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "corrupt data";
        case LZMA_BUF_ERROR: return "compressed data is truncated";
        default: return "decoding failed";
    }
}

}  // namespace

std::expected<DecodeStep, std::string> run_lzma(lzma_stream& stream, std::span<const unsigned char> in,
                                                bool input_ends, std::span<unsigned char> out, const char* what) {
    stream.next_in = in.data();
    stream.avail_in = in.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    // LZMA_FINISH once the last input is at hand lets the decoder tell a
    // complete stream from a cut one.
    const lzma_ret status = lzma_code(&stream, input_ends ? LZMA_FINISH : LZMA_RUN);
    // liblzma lowers avail_in and avail_out as it works: 100 bytes offered with 30 left means 70
    // consumed.
    DecodeStep step{in.size() - stream.avail_in, out.size() - stream.avail_out, status == LZMA_STREAM_END};
    if (status == LZMA_OK || status == LZMA_STREAM_END) return step;
    // LZMA_BUF_ERROR means no progress was possible and is not fatal. It counts as truncation when
    // the input has ended and this call moved nothing.
    if (status == LZMA_BUF_ERROR && (step.consumed > 0 || step.produced > 0 || !input_ends)) return step;
    return std::unexpected(std::string(what) + " " + describe(status));
}

}  // namespace vdk::zip
