#pragma once
// Inflater for Deflate64 ("enhanced deflate"): Deflate with a 64 KiB window,
// length code 285 meaning 3 + 16 extra bits, and distance codes 30 and 31.
// Streaming: input and output arrive in pieces of any size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zip/decoder.hpp"

namespace vdk::zip {

class Deflate64Inflater {
public:
    Deflate64Inflater();

    // Same contract as Decoder::decode: may keep up to kMaxDecoderLookahead
    // bytes of input unconsumed until more arrives or `input_ends` is set.
    std::expected<DecodeStep, std::string> inflate(std::span<const unsigned char> in, bool input_ends,
                                                   std::span<unsigned char> out);

    // Decoding tables: a primary table indexed by the next bits, with
    // subtables for the few codes longer than the primary index.
    static constexpr unsigned kLiteralPrimaryBits = 10;
    static constexpr unsigned kDistancePrimaryBits = 8;
    static constexpr std::size_t kLiteralTableSize = (1u << kLiteralPrimaryBits) + 288 * 32;
    static constexpr std::size_t kDistanceTableSize = (1u << kDistancePrimaryBits) + 32 * 128;
    static constexpr std::size_t kCodeLengthTableSize = 1u << 7;

private:
    enum class Mode { BlockHeader, Stored, Huffman, Done };

    std::expected<bool, std::string> step(std::size_t target);
    std::expected<void, std::string> read_block_header();
    std::expected<void, std::string> read_dynamic_tables();
    std::expected<bool, std::string> copy_stored(std::size_t target);
    std::expected<bool, std::string> decode_symbols(std::size_t target);
    void refill();
    void refill_slowly();
    std::uint32_t take_bits(unsigned count);
    bool overran() const { return padding_bits_ > bit_count_; }
    void slide_window();

    std::unique_ptr<unsigned char[]> window_;  // never read before written, so left uninitialised
    std::size_t write_pos_ = 0;    // next byte decoded goes here
    std::size_t deliver_pos_ = 0;  // next byte handed to the caller
    std::uint64_t bits_ = 0;
    unsigned bit_count_ = 0;
    std::uint64_t padding_bits_ = 0;  // zero bits added past the real end of input
    const unsigned char* in_ = nullptr;
    const unsigned char* in_end_ = nullptr;
    bool input_ends_ = false;
    Mode mode_ = Mode::BlockHeader;
    bool last_block_ = false;
    std::uint32_t stored_left_ = 0;
    std::vector<std::uint32_t> literal_table_;
    std::vector<std::uint32_t> distance_table_;
};

}  // namespace vdk::zip
