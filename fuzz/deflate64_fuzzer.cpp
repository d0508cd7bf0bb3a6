// Differential fuzzing of the Deflate64 inflater against itself: the same
// bytes decoded in one piece and in small pieces (sizes taken from the
// input) must give the same bytes and the same verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zip/deflate64.hpp"

namespace {

constexpr std::size_t kMaxOutput = 1u << 20;
constexpr std::size_t kWholeOutputStep = 1u << 16;

struct Result {
    bool ok = false;
    std::string bytes;
};

Result decode(const std::uint8_t* data, std::size_t size, std::size_t in_step, std::size_t out_step) {
    vdk::zip::Deflate64Inflater inflater;
    std::vector<unsigned char> pending;
    std::vector<unsigned char> out(out_step);
    std::size_t given = 0;
    Result result;
    for (int stalls = 0; stalls < 2 && result.bytes.size() < kMaxOutput;) {
        const bool ends = given == size;
        auto step = inflater.inflate(pending, ends, out);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t in_step = 1 + data[0] % 64;
    const std::size_t out_step = 1 + std::size_t{data[1]} * 257;
    data += 2;
    size -= 2;
    const Result whole = decode(data, size, size + 1, kWholeOutputStep);
    const Result pieces = decode(data, size, in_step, out_step);
    const std::size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
    if (whole.bytes.compare(0, common, pieces.bytes, 0, common) != 0) std::abort();
    if (whole.ok && pieces.ok && whole.bytes.size() != pieces.bytes.size()) std::abort();
    if (whole.ok != pieces.ok && whole.bytes.size() < kMaxOutput && pieces.bytes.size() < kMaxOutput) std::abort();
    return 0;
}
