#pragma once
// Feeds a decoder the input in pieces of a given size, with output room of
// a given size, as the ZIP reader does: what it produced and whether the
// stream ended well. Shared by the fuzzers of the ZIP's inflaters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip/decoder.hpp"

namespace vdk::fuzz {

constexpr std::size_t kMaxOutput = 1u << 20;
constexpr std::size_t kWholeOutputStep = 1u << 16;

struct Result {
    bool ok = false;
    std::string bytes;
};

inline Result decode_in_pieces(zip::Decoder& decoder, const std::uint8_t* data, std::size_t size,
                               std::size_t in_step, std::size_t out_step) {
    std::vector<unsigned char> pending;
    std::vector<unsigned char> out(out_step);
    std::size_t given = 0;
    Result result;
    for (int stalls = 0; stalls < 2 && result.bytes.size() < kMaxOutput;) {
        const bool ends = given == size;
        auto step = decoder.decode(pending, ends, out);
        if (!step) return result;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(step->consumed));
        result.bytes.append(reinterpret_cast<const char*>(out.data()), step->produced);
        if (step->finished) {
            result.ok = true;
            return result;
        }
        if (step->consumed == 0 && step->produced == 0) {
            if (ends) ++stalls;
            const std::size_t more = std::min(in_step, size - given);
            pending.insert(pending.end(), data + given, data + given + more);
            given += more;
        }
    }
    result.ok = result.bytes.size() >= kMaxOutput;
    return result;
}

}  // namespace vdk::fuzz
