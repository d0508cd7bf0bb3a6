#pragma once
// One decompressor per entry method, all behind the same small interface.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vdk::zip {

struct DecodeStep {
    std::size_t consumed = 0;  // bytes taken from the input
    std::size_t produced = 0;  // bytes written to the output
    bool finished = false;     // the compressed stream has ended
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // `input_ends`: `in` holds the last compressed bytes of the entry. A decoder
    // may leave some input unconsumed until more arrives (up to
    // kMaxDecoderLookahead bytes); a step that neither consumes nor produces
    // while input_ends is set means the data is cut short.
    virtual std::expected<DecodeStep, std::string> decode(std::span<const unsigned char> in, bool input_ends,
                                                          std::span<unsigned char> out) = 0;
};

inline constexpr std::size_t kMaxDecoderLookahead = 4096;

// Upper bound for what a decoder may allocate on the say-so of a header
// (dictionary or window sizes), so a hostile entry cannot exhaust memory.
inline constexpr std::uint64_t kDecoderMemoryLimit = 256ull << 20;

// The decoder for `method`, or the reader's text for a method it does not know.
// `flags` are the entry's general-purpose flags; `uncompressed_size` its
// declared size (LZMA without an end marker stops there).
std::expected<std::unique_ptr<Decoder>, std::string> make_decoder(std::uint16_t method, std::uint16_t flags,
                                                                  std::uint64_t uncompressed_size);

std::unique_ptr<Decoder> make_stored_decoder();
std::unique_ptr<Decoder> make_deflate_decoder();
std::unique_ptr<Decoder> make_deflate64_decoder();
std::unique_ptr<Decoder> make_bzip2_decoder();
std::unique_ptr<Decoder> make_lzma_decoder(std::uint64_t uncompressed_size, bool has_end_marker);
std::unique_ptr<Decoder> make_zstd_decoder();
std::unique_ptr<Decoder> make_xz_decoder();

}  // namespace vdk::zip
