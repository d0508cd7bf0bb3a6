/*
 * Decompresses Deflate64 data piece by piece, keeping its place between calls in a bit buffer, a
 * sliding window and a mode. inflate() copies decoded window bytes to the caller, then asks step()
 * for more until the output is full, the input runs short or the last block is delivered. step()
 * reads a block header, building Huffman tables where the block needs them, then copies stored
 * bytes or decodes symbols. Decoding writes at write_pos_ and delivery follows at deliver_pos_.
 * Input reported as unconsumed must be presented again at the start of the next call.
 */
#include "zip/deflate64.hpp"

#include <algorithm>
#include <cstring>

namespace vdk::zip {
namespace {

// Table entry: value << 16 | kind << 8 | bits to consume.
// kind 0..16: a length or distance base with that many extra bits.
constexpr std::uint32_t kKindLiteral = 0x40;
constexpr std::uint32_t kKindEndOfBlock = 0x41;
constexpr std::uint32_t kKindSubtable = 0x80;  // | index bits of the subtable
// Larger than any subtable kind, so the decoding loop needs one comparison with kKindSubtable to
// catch both rare cases and tells them apart afterwards.
constexpr std::uint32_t kKindInvalid = 0xFF;
constexpr std::uint32_t kInvalidEntry = kKindInvalid << 8;

constexpr std::uint32_t make_entry(std::uint32_t value, std::uint32_t kind, std::uint32_t bits) {
    return value << 16 | kind << 8 | bits;
}
constexpr std::uint32_t entry_kind(std::uint32_t entry) { return (entry >> 8) & 0xFF; }
constexpr std::uint32_t entry_bits(std::uint32_t entry) { return entry & 0xFF; }
constexpr std::uint32_t entry_value(std::uint32_t entry) { return entry >> 16; }

constexpr unsigned kMaxCodeLength = 15;
constexpr std::size_t kHistory = 64 * 1024;
// The longest match: base 3 plus 16 extra bits that are all ones, 65538 bytes.
constexpr std::size_t kMaxMatch = 3 + 0xFFFF;
constexpr std::size_t kCopySlack = 16;  // match copies run in 8-byte steps and may overshoot
// Eight histories of room mean that a slide moves 64 KiB only after at least 448 KiB of new data.
// The rest holds a longest match begun on the last allowed byte, plus the copy overshoot.
constexpr std::size_t kWindowSize = 8 * kHistory + kMaxMatch + kCopySlack;
// Input a block header may need at most (a dynamic header is under 600 bytes),
// and input one symbol may need (two refills of 8 bytes).
constexpr std::size_t kHeaderMargin = 1024;
constexpr std::size_t kSymbolMargin = 16;
static_assert(kHeaderMargin <= kMaxDecoderLookahead);

// Indexed by symbol - 257. Symbol 265 has base 11 and one extra bit, so it means 11 or 12. The
// last symbol, 285, starts again at 3 with 16 extra bits, which is where Deflate64 differs from
// Deflate.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// All 32 symbols are valid in Deflate64. The last has base 49153 and 14 extra bits, so it reaches
// 49153 + 16383 = 65536, exactly kHistory.
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The bit count is left at 0 for build_table to OR in. Symbols 286 and 287 get codes in the fixed
// table but mean nothing, and their kind stays invalid after that OR.
std::uint32_t literal_symbol_entry(unsigned symbol) {
    if (symbol < 256) return make_entry(symbol, kKindLiteral, 0);
    if (symbol == 256) return make_entry(0, kKindEndOfBlock, 0);
    if (symbol < 286) return make_entry(kLengthBase[symbol - 257], kLengthExtra[symbol - 257], 0);
    return kInvalidEntry;
}
std::uint32_t distance_symbol_entry(unsigned symbol) {
    return make_entry(kDistanceBase[symbol], kDistanceExtra[symbol], 0);
}
std::uint32_t plain_symbol_entry(unsigned symbol) { return make_entry(symbol, kKindLiteral, 0); }

// Huffman codes are sent from their top bit, while the bit buffer is read from its low end.
// Reversing the code makes it usable as a table index: 110 becomes 011.
std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (code & 1);
        code >>= 1;
    }
    return reversed;
}

// Builds a canonical Huffman decoding table. An over-subscribed code is an
// error; an incomplete one is allowed and its unused entries decode as invalid.
bool build_table(std::span<const std::uint8_t> lengths, unsigned primary_bits,
                 std::uint32_t (*symbol_entry)(unsigned), std::vector<std::uint32_t>& table) {
    std::array<unsigned, kMaxCodeLength + 1> count{};
    for (std::uint8_t length : lengths) ++count[length];
    count[0] = 0;
    int left = 1;
    unsigned max_length = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
        // left is the number of codes still free at this length. Lengths 1, 2, 2 give 1 and then
        // 0, a complete code; three codes of length 1 give 2 - 3 = -1 and are refused.
        left = (left << 1) - static_cast<int>(count[length]);
        if (left < 0) return false;
        if (count[length] != 0) max_length = length;
    }
    // Every subtable has the same width, enough for the longest code, so a lookup takes at most
    // two steps.
    const unsigned sub_bits = max_length > primary_bits ? max_length - primary_bits : 0;
    std::fill(table.begin(), table.begin() + (1u << primary_bits), kInvalidEntry);
    std::size_t next_subtable = std::size_t{1} << primary_bits;

    // The first canonical code of each length.
    std::array<std::uint32_t, kMaxCodeLength + 1> next_code{};
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
        next_code[length] = code;
        // For lengths 1, 2, 2 the first codes are 0 for length 1 and (0 + 1) << 1 = 2 for length
        // 2, which gives the codes 0, 10 and 11.
        code = (code + count[length]) << 1;
    }
    for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) continue;
        const std::uint32_t reversed = reverse_bits(next_code[length]++, length);
        const std::uint32_t base = symbol_entry(symbol);
        if (length <= primary_bits) {
            const std::uint32_t entry = base | length;
            // The index bits above a short code belong to whatever follows it, so each of their
            // combinations must hold the same entry. A 2-bit code reversed to 01 fills slots 1, 5,
            // 9 and so on.
            for (std::uint32_t i = reversed; i < (1u << primary_bits); i += 1u << length) table[i] = entry;
            continue;
        }
        const std::uint32_t prefix = reversed & ((1u << primary_bits) - 1);
        // The first long code with this prefix creates the subtable, and later ones share it. No
        // shorter code can occupy the slot, because the check above ruled out over-subscription
        // and canonical codes are then prefix-free.
        if (entry_kind(table[prefix]) != (kKindSubtable | sub_bits)) {
            table[prefix] = make_entry(static_cast<std::uint32_t>(next_subtable), kKindSubtable | sub_bits, primary_bits);
            std::fill(table.begin() + static_cast<std::ptrdiff_t>(next_subtable),
                      table.begin() + static_cast<std::ptrdiff_t>(next_subtable + (1u << sub_bits)), kInvalidEntry);
            next_subtable += 1u << sub_bits;
        }
        const std::size_t subtable = entry_value(table[prefix]);
        // The primary lookup has already consumed primary_bits, so the subtable entry counts only
        // the remaining bits.
        const unsigned rest = length - primary_bits;
        const std::uint32_t entry = base | rest;
        for (std::uint32_t i = reversed >> primary_bits; i < (1u << sub_bits); i += 1u << rest) {
            table[subtable + i] = entry;
        }
    }
    return true;
}

}  // namespace

// The window starts uninitialised. That is sound because a match may not reach back before the
// data already written. The tables keep their size, and each block overwrites their contents.
Deflate64Inflater::Deflate64Inflater()
    : window_(std::make_unique_for_overwrite<unsigned char[]>(kWindowSize)), literal_table_(kLiteralTableSize), distance_table_(kDistanceTableSize) {}

void Deflate64Inflater::refill() {
    if (in_end_ - in_ >= 8) {
        // Whole-word refill: the bits above bit_count_ are the next input
        // bytes, so OR-ing them in again later changes nothing.
        std::uint64_t word;
        std::memcpy(&word, in_, 8);
        bits_ |= word << bit_count_;
        // Only the whole bytes that fit count as taken. With bit_count_ at 10, (63 - 10) >> 3 is 6
        // bytes, and 10 | 56 is 58, the same as 10 + 48. The low three bits do not change, so
        // bit_count_ still tells the position within a byte.
        in_ += (63 - bit_count_) >> 3;
        bit_count_ |= 56;
        return;
    }
    refill_slowly();
}

void Deflate64Inflater::refill_slowly() {
    // Drops look-ahead bits that a whole-word refill may have left above bit_count_, so new bytes
    // are OR-ed into zeros. An empty buffer is handled apart because shifting by 64 is undefined.
    bits_ &= bit_count_ == 0 ? 0 : (~std::uint64_t{0} >> (64 - bit_count_));
    while (bit_count_ <= 56) {
        std::uint64_t byte = 0;
        if (in_ < in_end_) {
            byte = *in_++;
        } else if (input_ends_) {
            padding_bits_ += 8;  // zeros past the end; consuming them means the data was cut short
        } else {
            // More input may still come, so the buffer is left short and not padded.
            return;
        }
        bits_ |= byte << bit_count_;
        bit_count_ += 8;
    }
}

// The buffer can stay short after a refill only if the input runs out before input_ends_ is set.
// step() holds headers back until kHeaderMargin bytes are there, so header reading does not meet
// that case.
std::uint32_t Deflate64Inflater::take_bits(unsigned count) {
    if (bit_count_ < count) refill_slowly();
    const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1));
    bits_ >>= count;
    bit_count_ -= std::min(bit_count_, count);
    return value;
}

// May run only when everything decoded has been delivered, because deliver_pos_ is set to the new
// end. inflate() ensures this: it gets here only with output room left over after the pending
// bytes were copied.
void Deflate64Inflater::slide_window() {
    const std::size_t keep = std::min(write_pos_, kHistory);
    std::memmove(window_.get(), window_.get() + write_pos_ - keep, keep);
    write_pos_ = keep;
    deliver_pos_ = keep;
}

std::expected<DecodeStep, std::string> Deflate64Inflater::inflate(std::span<const unsigned char> in, bool input_ends,
                                                                  std::span<unsigned char> out) {
    in_ = in.data();
    in_end_ = in.data() + in.size();
    input_ends_ = input_ends;
    std::size_t produced = 0;
    for (;;) {
        // A match can run past the target, so bytes decoded in an earlier call may still be
        // waiting. They go out before anything new is decoded.
        const std::size_t pending = std::min(write_pos_ - deliver_pos_, out.size() - produced);
        if (pending > 0) {
            std::memcpy(out.data() + produced, window_.get() + deliver_pos_, pending);
            deliver_pos_ += pending;
            produced += pending;
        }
        if (produced == out.size() || (mode_ == Mode::Done && deliver_pos_ == write_pos_)) break;
        // Decoding stops short of room so that a match started there still fits.
        constexpr std::size_t room = kWindowSize - kMaxMatch - kCopySlack;
        if (write_pos_ >= room) slide_window();
        // After the slide write_pos_ is below room, and the output is not full, so the target is
        // always beyond write_pos_ and step() has space to work.
        const std::size_t target = std::min(room, write_pos_ + (out.size() - produced));
        auto progressed = step(target);
        if (!progressed) return std::unexpected(progressed.error());
        // Nothing decoded and nothing to deliver means that more input is needed, so control
        // returns to the caller.
        if (!*progressed && write_pos_ == deliver_pos_) break;
    }
    const bool finished = mode_ == Mode::Done && deliver_pos_ == write_pos_;
    // Bytes already moved into the bit buffer count as consumed; the buffer keeps them for the
    // next call.
    return DecodeStep{static_cast<std::size_t>(in_ - in.data()), produced, finished};
}

// True means that the state moved on, even if no byte was written, as after a header. False means
// that the input is too short for now or the stream is done.
std::expected<bool, std::string> Deflate64Inflater::step(std::size_t target) {
    switch (mode_) {
        case Mode::BlockHeader: {
            // Headers are read in one go, with no way to resume halfway. Waiting here, before a
            // bit is taken, leaves the state untouched for the next call.
            if (!input_ends_ && static_cast<std::size_t>(in_end_ - in_) < kHeaderMargin) return false;
            if (auto header = read_block_header(); !header) return std::unexpected(header.error());
            if (overran()) return std::unexpected("Deflate64 data is truncated");
            return true;
        }
        case Mode::Stored: return copy_stored(target);
        case Mode::Huffman: return decode_symbols(target);
        case Mode::Done: return false;
    }
    return false;
}

std::expected<void, std::string> Deflate64Inflater::read_block_header() {
    last_block_ = take_bits(1) != 0;
    switch (take_bits(2)) {
        case 0: {
            // Bytes enter the buffer whole, so bit_count_ & 7 is what remains of the current byte.
            // With 61 bits left, 5 are dropped and 56 remain.
            take_bits(bit_count_ & 7);  // stored blocks start on a byte boundary
            const std::uint32_t length = take_bits(16);
            const std::uint32_t complement = take_bits(16);
            if ((length ^ 0xFFFF) != complement) return std::unexpected("Deflate64 stored block length is corrupt");
            stored_left_ = length;
            mode_ = Mode::Stored;
            return {};
        }
        case 1: {
            std::array<std::uint8_t, 288> literal_lengths{};
            std::fill(literal_lengths.begin(), literal_lengths.begin() + 144, 8);
            std::fill(literal_lengths.begin() + 144, literal_lengths.begin() + 256, 9);
            std::fill(literal_lengths.begin() + 256, literal_lengths.begin() + 280, 7);
            std::fill(literal_lengths.begin() + 280, literal_lengths.end(), 8);
            std::array<std::uint8_t, 32> distance_lengths{};
            distance_lengths.fill(5);
            // The results need no check: these fixed lengths form complete codes, 152/256 +
            // 112/512 + 24/128 = 1 for literals and 32/32 for distances.
            build_table(literal_lengths, kLiteralPrimaryBits, literal_symbol_entry, literal_table_);
            build_table(distance_lengths, kDistancePrimaryBits, distance_symbol_entry, distance_table_);
            mode_ = Mode::Huffman;
            return {};
        }
        case 2: {
            auto tables = read_dynamic_tables();
            if (!tables) return tables;
            mode_ = Mode::Huffman;
            return {};
        }
        default: return std::unexpected("Deflate64 block type is invalid");
    }
}

std::expected<void, std::string> Deflate64Inflater::read_dynamic_tables() {
    const unsigned literal_count = take_bits(5) + 257;
    const unsigned distance_count = take_bits(5) + 1;
    const unsigned code_length_count = take_bits(4) + 4;
    // Five bits can give up to 288, but only 286 symbols have a meaning. The limit also keeps the
    // lengths within the array below.
    if (literal_count > 286) return std::unexpected("Deflate64 block has too many length codes");

    std::array<std::uint8_t, 19> code_length_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i) {
        // Lengths arrive in a fixed order with the rarely used ones last, so a header can leave
        // those out; they stay 0, meaning no code.
        code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take_bits(3));
    }
    std::vector<std::uint32_t> code_length_table(kCodeLengthTableSize);
    if (!build_table(code_length_lengths, 7, plain_symbol_entry, code_length_table)) {
        return std::unexpected("Deflate64 code length code is invalid");
    }

    // Literal and distance lengths form one sequence, since a repeat may start in the first and
    // run on into the second.
    std::array<std::uint8_t, 286 + 32> lengths{};
    const unsigned total = literal_count + distance_count;
    for (unsigned i = 0; i < total;) {
        if (bit_count_ < 16) refill_slowly();
        // These codes are at most 7 bits long, the full index width, so this table has no
        // subtables and one lookup is enough.
        const std::uint32_t entry = code_length_table[bits_ & 0x7F];
        if (entry_kind(entry) == kKindInvalid) return std::unexpected("Deflate64 code length is invalid");
        take_bits(entry_bits(entry));
        const std::uint32_t symbol = entry_value(entry);
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (i == 0) return std::unexpected("Deflate64 code length repeat has nothing to repeat");
            repeated = lengths[i - 1];
            repeat = 3 + take_bits(2);
        } else if (symbol == 17) {
            repeat = 3 + take_bits(3);
        } else {
            repeat = 11 + take_bits(7);
        }
        // Checked before the fill, so a repeat cannot write past the declared total.
        if (repeat > total - i) return std::unexpected("Deflate64 code length repeat is too long");
        std::fill_n(lengths.begin() + i, repeat, repeated);
        i += repeat;
    }
    // literal_count is at least 257, so index 256 is always a literal length. Without this code
    // the block could never end.
    if (lengths[256] == 0) return std::unexpected("Deflate64 block has no end-of-block code");
    if (!build_table(std::span(lengths).first(literal_count), kLiteralPrimaryBits, literal_symbol_entry,
                     literal_table_)) {
        return std::unexpected("Deflate64 literal/length code is invalid");
    }
    if (!build_table(std::span(lengths).subspan(literal_count, distance_count), kDistancePrimaryBits,
                     distance_symbol_entry, distance_table_)) {
        return std::unexpected("Deflate64 distance code is invalid");
    }
    return {};
}

std::expected<bool, std::string> Deflate64Inflater::copy_stored(std::size_t target) {
    bool progressed = false;
    // Whole bytes already pulled into the bit buffer come first.
    while (stored_left_ > 0 && bit_count_ >= 8 && write_pos_ < target) {
        // The buffer's remaining bits are all padding, so the next byte would be invented.
        if (bit_count_ <= padding_bits_) return std::unexpected("Deflate64 data is truncated");
        window_[write_pos_++] = static_cast<unsigned char>(bits_);
        bits_ >>= 8;
        bit_count_ -= 8;
        --stored_left_;
        progressed = true;
    }
    if (stored_left_ > 0 && bit_count_ < 8) {
        // The buffer holds no whole byte here. Look-ahead bits must go too: in_ is about to move
        // past the bytes they came from, and a later refill would mix them with different ones.
        bits_ = 0;
        bit_count_ = 0;
        const std::size_t count = std::min<std::size_t>(
            {stored_left_, static_cast<std::size_t>(in_end_ - in_), target - write_pos_});
        std::memcpy(window_.get() + write_pos_, in_, count);
        in_ += count;
        write_pos_ += count;
        stored_left_ -= static_cast<std::uint32_t>(count);
        progressed = progressed || count > 0;
        if (count == 0 && input_ends_ && in_ == in_end_) return std::unexpected("Deflate64 data is truncated");
    }
    // An empty stored block also ends here and counts as progress, so inflate() goes on to the
    // next header.
    if (stored_left_ == 0) {
        mode_ = last_block_ ? Mode::Done : Mode::BlockHeader;
        progressed = true;
    }
    return progressed;
}

std::expected<bool, std::string> Deflate64Inflater::decode_symbols(std::size_t target) {
    const std::uint32_t* const literals = literal_table_.data();
    const std::uint32_t* const distances = distance_table_.data();
    unsigned char* const window = window_.get();
    std::size_t pos = write_pos_;
    bool progressed = false;
    const auto truncated = [&] {
        write_pos_ = pos;
        return std::unexpected(std::string("Deflate64 data is truncated"));
    };
    const auto corrupt = [&](const char* what) {
        write_pos_ = pos;
        return std::unexpected(std::string("Deflate64 data is corrupt: ") + what);
    };
    while (pos < target) {
        // A refill takes at most 7 bytes, so 16 bytes leave at least 9 for the second one. Both
        // refills of a symbol can then load a whole word, and no symbol has to be resumed halfway.
        if (!input_ends_ && static_cast<std::size_t>(in_end_ - in_) < kSymbolMargin) break;
        refill();
        std::uint32_t entry = literals[bits_ & ((1u << kLiteralPrimaryBits) - 1)];
        if (entry_kind(entry) >= kKindSubtable) {
            if (entry_kind(entry) == kKindInvalid) return corrupt("invalid literal/length code");
            bits_ >>= kLiteralPrimaryBits;
            bit_count_ -= kLiteralPrimaryBits;
            // The low seven bits of the kind give the subtable's index width, and the value is
            // where it starts in the same table.
            entry = literals[entry_value(entry) + (bits_ & ((1u << (entry_kind(entry) & 0x7F)) - 1))];
            if (entry_kind(entry) == kKindInvalid) return corrupt("invalid literal/length code");
        }
        bits_ >>= entry_bits(entry);
        bit_count_ -= entry_bits(entry);
        progressed = true;
        const std::uint32_t kind = entry_kind(entry);
        if (kind == kKindLiteral) {
            window[pos++] = static_cast<unsigned char>(entry_value(entry));
            // The cheap padding test comes first, so the full check runs only near the end of the
            // input.
            if (padding_bits_ != 0 && overran()) return truncated();
            continue;
        }
        if (kind == kKindEndOfBlock) {
            if (padding_bits_ != 0 && overran()) return truncated();
            mode_ = last_block_ ? Mode::Done : Mode::BlockHeader;
            break;
        }
        // For a length, the kind is itself the number of extra bits. Kind 1 with base 11 and a set
        // bit gives 12.
        const std::size_t length = entry_value(entry) + (bits_ & ((1u << kind) - 1));
        bits_ >>= kind;
        bit_count_ -= kind;
        // A length can use 15 + 16 bits and a distance 15 + 14, 60 in all, while a refill
        // guarantees only 56. Hence a second one between the two.
        refill();
        entry = distances[bits_ & ((1u << kDistancePrimaryBits) - 1)];
        if (entry_kind(entry) >= kKindSubtable) {
            if (entry_kind(entry) == kKindInvalid) return corrupt("invalid distance code");
            bits_ >>= kDistancePrimaryBits;
            bit_count_ -= kDistancePrimaryBits;
            entry = distances[entry_value(entry) + (bits_ & ((1u << (entry_kind(entry) & 0x7F)) - 1))];
            if (entry_kind(entry) == kKindInvalid) return corrupt("invalid distance code");
        }
        bits_ >>= entry_bits(entry);
        bit_count_ -= entry_bits(entry);
        const std::uint32_t extra = entry_kind(entry);
        const std::size_t distance = entry_value(entry) + (bits_ & ((1u << extra) - 1));
        bits_ >>= extra;
        bit_count_ -= extra;
        if (padding_bits_ != 0 && overran()) return truncated();
        // pos counts the bytes available to copy from. Once the window has slid it is at least 64
        // KiB, so this can fail only near the start of the data.
        if (distance > pos) return corrupt("distance reaches before the start of the data");

        unsigned char* to = window + pos;
        const unsigned char* from = to - distance;
        if (distance >= 8) {
            // With a distance of 8 or more, each step reads only bytes that are already written.
            // The last step may write up to 7 bytes too many, which kCopySlack has room for and
            // later output overwrites.
            for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            // Shorter distances repeat bytes produced by this same copy, so they go one at a time.
            // Distance 3 after abc with length 7 gives abcabca.
            for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
        }
        pos += length;
    }
    // pos may be beyond the target after a long match. The surplus stays in the window, and
    // inflate() delivers it when there is room.
    write_pos_ = pos;
    return progressed;
}

}  // namespace vdk::zip
