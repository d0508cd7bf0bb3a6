// Differential fuzzing of the Deflate64 inflater against itself: the same
// bytes decoded in one piece and in small pieces (sizes taken from the
// input) must give the same bytes and the same verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decode_in_pieces.hpp"
#include "zip/decoder.hpp"

namespace {

using vdk::fuzz::kMaxOutput;
using vdk::fuzz::Result;

Result decode(const std::uint8_t* data, std::size_t size, std::size_t in_step, std::size_t out_step) {
    auto decoder = vdk::zip::make_deflate64_decoder();
    return vdk::fuzz::decode_in_pieces(*decoder, data, size, in_step, out_step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t in_step = 1 + data[0] % 64;
    const std::size_t out_step = 1 + std::size_t{data[1]} * 257;
    data += 2;
    size -= 2;
    const Result whole = decode(data, size, size + 1, vdk::fuzz::kWholeOutputStep);
    const Result pieces = decode(data, size, in_step, out_step);
    const std::size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
    if (whole.bytes.compare(0, common, pieces.bytes, 0, common) != 0) std::abort();
    if (whole.ok && pieces.ok && whole.bytes.size() != pieces.bytes.size()) std::abort();
    if (whole.ok != pieces.ok && whole.bytes.size() < kMaxOutput && pieces.bytes.size() < kMaxOutput) std::abort();
    return 0;
}
