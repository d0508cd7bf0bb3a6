// The Deflate64 inflater against streams written bit by bit here, so every
// Deflate64-only code (length 285 with 16 extra bits, distances 30 and 31)
// is exercised with known expected output.
#include "zip/deflate64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "support/param_name.hpp"

namespace vdk::zip {
namespace {

struct Literal {
    unsigned char byte;
};
// `distance` counts back from the end of the output so far. `length` may be larger than
// `distance`, in which case the copy repeats bytes it has just produced.
struct Match {
    std::size_t length;
    std::size_t distance;
};
using Token = std::variant<Literal, Match>;

// Packs bits into bytes from the lowest bit upwards. `bit_` is the next free position in the last
// byte, and 0 means that the next bit opens a new byte.
class BitWriter {
public:
    // Writes plain numbers such as header fields and extra bits, lowest bit first. For example,
    // put(1, 1) followed by put(1, 2) sends 1, 1, 0 and leaves the byte 0x03.
    void put(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) push((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void put_code(std::uint32_t code, unsigned length) {
        // Testing before the decrement lets the unsigned counter reach 0 without wrapping round.
        for (unsigned i = length; i-- > 0;) push((code >> i) & 1);
    }
    // Fills the current byte with zero bits, and adds nothing when the position is already on a
    // byte boundary.
    void align() {
        while (bit_ != 0) push(0);
    }
    std::string bytes() const { return bytes_; }

private:
    void push(unsigned bit) {
        if (bit_ == 0) bytes_.push_back('\0');
        bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) | (bit << bit_));
        bit_ = (bit_ + 1) % 8;
    }
    std::string bytes_;
    unsigned bit_ = 0;
};

// Uses the code that Deflate fixes for literal and length symbols, so no table goes into the
// stream. Symbol 285 becomes 0xC0 + 5 = 0xC5 in 8 bits, and the end marker 256 becomes seven zero
// bits. It also takes 286, which has a code but no meaning as a length; a refusal case relies on
// that.
void put_fixed_symbol(BitWriter& out, unsigned symbol) {
    if (symbol < 144) out.put_code(0x30 + symbol, 8);
    else if (symbol < 256) out.put_code(0x190 + symbol - 144, 9);
    else if (symbol < 280) out.put_code(symbol - 256, 7);
    else out.put_code(0xC0 + symbol - 280, 8);
}

// Index 0 stands for symbol 257 and index 27 for 284. The last entry covers 227 to 258, so 258 is
// written as 227 plus 31, with all five extra bits set, and 285 stays free for the Deflate64 form.
constexpr unsigned kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,
                                    27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
// Runs parallel to kLengthBase, so the two must keep the same number and order of entries.
constexpr unsigned kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Codes 30 and 31 start at 32769 and 49153. Their extra bit count is computed where they are
// written.
constexpr unsigned kDistanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,   17,   25,    33,
                                      49,   65,   97,   129,  193,  257,  385,  513,  769,  1025,  1537,
                                      2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};

// One fixed-Huffman block. Lengths above 258 (or when `long_form` is set)
// use code 285: 3 + 16 extra bits.
void put_fixed_block(BitWriter& out, const std::vector<Token>& tokens, bool last, bool long_form = false) {
    // A block opens with the last-block flag in one bit, then its type in two; type 1 means the
    // fixed codes.
    out.put(last ? 1 : 0, 1);
    out.put(1, 2);
    for (const Token& token : tokens) {
        if (const auto* literal = std::get_if<Literal>(&token)) {
            put_fixed_symbol(out, literal->byte);
            continue;
        }
        const auto& match = std::get<Match>(token);
        if (long_form || match.length > 258) {
            put_fixed_symbol(out, 285);
            // 16 bits hold up to 65535, so 65538 is the longest length this form can carry.
            out.put(static_cast<std::uint32_t>(match.length - 3), 16);
        } else {
            // Searches down for the largest base that does not exceed the length, which must be at
            // least 3 or the index would run below 0. A length of 70 stops at base 67, index 20,
            // and goes out as symbol 277 with 3 in four extra bits.
            unsigned code = 27;
            while (kLengthBase[code] > match.length) --code;
            put_fixed_symbol(out, 257 + code);
            out.put(static_cast<std::uint32_t>(match.length - kLengthBase[code]), kLengthExtra[code]);
        }
        // The same search for distances, which must be at least 1. The code is a Huffman code of
        // fixed 5-bit width, so it is sent highest bit first, unlike the extra bits after it.
        unsigned code = 31;
        while (kDistanceBase[code] > match.distance) --code;
        out.put_code(code, 5);
        // From code 4 on, every second code gains one extra bit: code 4 has 1, codes 30 and 31
        // have 14. Distance 65536 is 49153 + 16383, which fills all 14.
        const unsigned extra = code < 4 ? 0 : code / 2 - 1;
        out.put(static_cast<std::uint32_t>(match.distance - kDistanceBase[code]), extra);
    }
    // Symbol 256 ends the block. Without it the decoder would read the next block's header as more
    // symbols.
    put_fixed_symbol(out, 256);
}

// The data may be at most 65535 bytes, as its size has to fit 16 bits. The size is followed by its
// bitwise complement, so 14 bytes give 0x000E and 0xFFF1.
void put_stored_block(BitWriter& out, const std::string& data, bool last) {
    out.put(last ? 1 : 0, 1);
    out.put(0, 2);
    out.align();
    out.put(static_cast<std::uint32_t>(data.size()), 16);
    out.put(static_cast<std::uint32_t>(data.size()) ^ 0xFFFF, 16);
    for (char c : data) out.put(static_cast<unsigned char>(c), 8);
}

// Works out the expected text straight from the tokens, independent of any bit coding. Copying
// byte by byte makes overlapping matches repeat: "ab" with Match{5, 2} becomes "abababa". `out`
// can start with earlier blocks' output, so matches may reach back into it.
std::string expand(const std::vector<Token>& tokens, std::string out = {}) {
    for (const Token& token : tokens) {
        if (const auto* literal = std::get_if<Literal>(&token)) {
            out.push_back(static_cast<char>(literal->byte));
        } else {
            const auto& match = std::get<Match>(token);
            for (std::size_t i = 0; i < match.length; ++i) out.push_back(out[out.size() - match.distance]);
        }
    }
    return out;
}

// Feeds `stream` in pieces of `in_step` bytes and drains output through a
// buffer of `out_step` bytes, as the entry reader does.
std::expected<std::string, std::string> inflate_all(const std::string& stream, std::size_t in_step,
                                                    std::size_t out_step) {
    Deflate64Inflater inflater;
    std::string pending;
    std::size_t given = 0;
    std::string result;
    std::vector<unsigned char> out(out_step);
    for (int stalls = 0; stalls < 2;) {
        // True once the whole stream has been moved into `pending`, even if part of it is still
        // waiting to be consumed.
        const bool ends = given == stream.size();
        auto step = inflater.inflate(
            std::span(reinterpret_cast<const unsigned char*>(pending.data()), pending.size()), ends, out);
        if (!step) return std::unexpected(step.error());
        // Unconsumed bytes stay at the front and are offered again with the next call.
        pending.erase(0, step->consumed);
        result.append(reinterpret_cast<const char*>(out.data()), step->produced);
        if (step->finished) return result;
        // New input is added only when a call neither consumed nor produced anything. After the
        // input has ended, a second such call leaves the loop with the stalled error, so a cut
        // stream cannot keep it running for ever.
        if (step->consumed == 0 && step->produced == 0) {
            if (ends) ++stalls;
            const std::size_t more = std::min(in_step, stream.size() - given);
            pending.append(stream, given, more);
            given += more;
        }
    }
    return std::unexpected("stalled: data cut short");
}

// A fixed generator whose arithmetic wraps at 32 bits, so the same seed gives the same letters on
// each run and a failure can be repeated.
std::string random_text(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return out;
}

std::vector<Token> literals(const std::string& text) {
    std::vector<Token> tokens;
    for (char c : text) tokens.push_back(Literal{static_cast<unsigned char>(c)});
    return tokens;
}

// 50 000 literals, then matches that only Deflate64 can express.
std::vector<Token> deflate64_tokens() {
    std::vector<Token> tokens = literals(random_text(50000, 5));
    // Has to come before the far matches: 50 000 literals plus these 65 538 bytes make 115 538,
    // enough for a distance of 65 536 to stay inside the output.
    tokens.push_back(Match{65538, 1});      // longest match, code 285 with all 16 extra bits set
    tokens.push_back(Match{300, 49153});    // distance code 31, no extra
    tokens.push_back(Match{1000, 65536});   // farthest distance, code 31 with all 14 extra bits set
    tokens.push_back(Match{40000, 40000});  // distance code 30
    tokens.push_back(Match{3, 65536});      // shortest length in the long form below
    tokens.push_back(Match{258, 7});
    // Well past the inflater's window buffer, so it slides many times.
    for (int i = 0; i < 20; ++i) tokens.push_back(Match{65538 - 1000 * static_cast<std::size_t>(i), 50000});
    return tokens;
}

// One way of cutting up the same stream: bytes offered per refill, and the size of the output
// buffer. The name labels the test instance.
struct Chunking {
    const char* name;
    std::size_t in_step;
    std::size_t out_step;
};

class Deflate64Streaming : public ::testing::TestWithParam<Chunking> {};

TEST_P(Deflate64Streaming, DecodesDeflate64OnlyCodesInAnyChunking) {
    BitWriter stream;
    const auto tokens = deflate64_tokens();
    put_stored_block(stream, "stored first, ", false);
    put_fixed_block(stream, tokens, false);
    // The long form sends even short lengths through code 285, so 17 is written as 14 in 16 extra
    // bits. These matches reach back into the previous block, so history must survive the block
    // boundary.
    put_fixed_block(stream, {Match{17, 3}, Match{1000, 1000}}, true, true);
    // The inner call runs first and its result seeds the outer one, which follows the order of the
    // blocks in the stream.
    const std::string expected = expand({Match{17, 3}, Match{1000, 1000}}, expand(tokens, "stored first, "));

    auto result = inflate_all(stream.bytes(), GetParam().in_step, GetParam().out_step);
    ASSERT_TRUE(result) << result.error();
    // Sizes are compared first for a readable failure. The texts are over a million bytes long,
    // and comparing them inside EXPECT_TRUE keeps them from being printed.
    ASSERT_EQ(result->size(), expected.size());
    EXPECT_TRUE(*result == expected);
}

INSTANTIATE_TEST_SUITE_P(Pieces, Deflate64Streaming,
                         ::testing::Values(Chunking{"Whole", 1 << 20, 1 << 20}, Chunking{"ByteIn", 1, 8192},
                                           Chunking{"SevenInByteOut", 7, 1}, Chunking{"WindowInThreeOut", 65536, 3},
                                           Chunking{"OddInLargeOut", 5000, 100000},
                                           Chunking{"PageInWindowOut", 4096, 65536}),
                         vdk::test::by_name);

TEST(Deflate64, RunsOfStoredBytesAndLiteralsCrossTheWindowBuffer) {
    // Stored bytes and literals fill the inflater's buffer exactly to its end,
    // the case where it must slide before decoding on.
    BitWriter stream;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        // 65535 is the largest size a stored block can state. Each block gets its own seed, so a
        // block that is repeated or out of place changes the result.
        const std::string block = random_text(65535, 100 + i);
        put_stored_block(stream, block, false);
        expected += block;
    }
    const std::string text = random_text(600000, 7);
    put_fixed_block(stream, literals(text), true);
    expected += text;
    for (std::size_t out_step : {std::size_t{65536}, std::size_t{8192}, std::size_t{1} << 20}) {
        auto result = inflate_all(stream.bytes(), 1 << 16, out_step);
        ASSERT_TRUE(result) << result.error() << " (output buffer " << out_step << ")";
        EXPECT_TRUE(*result == expected) << "output buffer " << out_step;
    }
}

TEST(Deflate64, EveryCutOfTheStreamIsAnError) {
    BitWriter stream;
    put_fixed_block(stream, {Literal{'a'}, Literal{'b'}, Match{70, 2}}, false);
    put_stored_block(stream, "tail", true);
    const std::string bytes = stream.bytes();
    // Shows first that the uncut stream decodes, so the failures below come from the cuts alone.
    ASSERT_TRUE(inflate_all(bytes, 1, 64));
    // The stream ends with the stored bytes of "tail", so even the longest cut, one byte short,
    // loses real data. Length 0 covers an empty stream.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        auto result = inflate_all(bytes.substr(0, length), 3, 64);
        EXPECT_FALSE(result) << "cut at " << length << " gave " << result->size() << " bytes";
    }
}

// `text` needs to be only a part of the expected error message.
struct BadStream {
    const char* name;
    std::string bytes;
    const char* text;
};

std::vector<BadStream> bad_streams() {
    std::vector<BadStream> cases;
    {
        BitWriter s;
        // Only one byte has been produced when the match asks for a distance of 2.
        put_fixed_block(s, {Literal{'x'}, Match{5, 2}}, true);
        cases.push_back({"distance_before_start", s.bytes(), "distance reaches before the start"});
    }
    {
        BitWriter s;
        s.put(1, 1);
        s.put(1, 2);
        put_fixed_symbol(s, 286);
        cases.push_back({"length_code_286", s.bytes(), "invalid literal/length code"});
    }
    {
        BitWriter s;
        s.put(1, 1);
        s.put(3, 2);
        cases.push_back({"block_type_3", s.bytes(), "block type is invalid"});
    }
    {
        BitWriter s;
        s.put(1, 1);
        s.put(0, 2);
        s.align();
        // The second field should be the complement of 5, which is 0xFFFA; repeating 5 breaks the
        // check.
        s.put(5, 16);
        s.put(5, 16);
        cases.push_back({"stored_length_complement", s.bytes(), "stored block length is corrupt"});
    }
    {
        BitWriter s;  // dynamic header whose code-length code is over-subscribed (three 1-bit codes)
        s.put(1, 1);
        s.put(2, 2);
        s.put(0, 5);
        s.put(0, 5);
        // A count of 0 stands for four code lengths, which is why four 3-bit values follow: 1, 1,
        // 1 and 0. Two 1-bit codes already use up all the room, so the third is one too many.
        s.put(0, 4);
        s.put(1, 3);
        s.put(1, 3);
        s.put(1, 3);
        s.put(0, 3);
        cases.push_back({"oversubscribed_code", s.bytes() + std::string(8, '\0'), "code length code is invalid"});
    }
    return cases;
}

class Deflate64BadStreams : public ::testing::TestWithParam<BadStream> {};

TEST_P(Deflate64BadStreams, AreRefusedWithAClearText) {
    auto result = inflate_all(GetParam().bytes, 1 << 16, 1 << 16);
    ASSERT_FALSE(result);
    // The stalled error from inflate_all contains none of the expected texts, so running out of
    // input cannot pass for a refusal.
    EXPECT_NE(result.error().find(GetParam().text), std::string::npos) << result.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, Deflate64BadStreams, ::testing::ValuesIn(bad_streams()),
                         vdk::test::by_name);

}  // namespace
}  // namespace vdk::zip
