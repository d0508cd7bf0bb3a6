// Differential fuzzing of the two ISA-L inflate paths on damaged data: a
// ZIP entry's raw Deflate (the ZIP reader's decoder) and a tar.gz's gzip
// stream of several members (GzipStream, which checks every trailer). The
// same bytes fed in one piece and in small pieces (sizes taken from the
// input) must give the same bytes and the same verdict, and where zlib also
// accepts the input, the same bytes as zlib.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "decode_in_pieces.hpp"
#include "installer/gzip_stream.hpp"
#include "zip/decoder.hpp"

namespace {

using vdk::fuzz::kMaxOutput;
using vdk::fuzz::Result;
constexpr std::size_t kWholeStep = vdk::fuzz::kWholeOutputStep;

Result inflate_raw(const std::uint8_t* data, std::size_t size, std::size_t in_step, std::size_t out_step) {
    auto decoder = vdk::zip::make_deflate_decoder();
    return vdk::fuzz::decode_in_pieces(*decoder, data, size, in_step, out_step);
}

Result inflate_gzip(const std::uint8_t* data, std::size_t size, std::size_t in_step, std::size_t out_step) {
    std::size_t given = 0;
    vdk::GzipStream stream(
        [&](std::span<unsigned char> into) -> std::expected<std::size_t, std::string> {
            const std::size_t count = std::min({into.size(), in_step, size - given});
            std::copy(data + given, data + given + count, into.begin());
            given += count;
            return count;
        },
        in_step);
    std::vector<unsigned char> out(out_step);
    Result result;
    while (result.bytes.size() < kMaxOutput) {
        auto got = stream.read(out);
        if (!got) return result;
        if (*got == 0) {
            result.ok = true;
            return result;
        }
        result.bytes.append(reinterpret_cast<const char*>(out.data()), *got);
    }
    result.ok = true;
    return result;
}

// zlib's reading of the same bytes: raw Deflate, or gzip members one after
// another until the input ends or holds no gzip header.
Result inflate_zlib(const std::uint8_t* data, std::size_t size, bool gzip) {
    Result result;
    std::size_t at = 0;
    do {
        z_stream stream{};
        if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK) return result;
        stream.next_in = const_cast<Bytef*>(data + at);
        stream.avail_in = static_cast<uInt>(size - at);
        int status = Z_OK;
        std::vector<unsigned char> out(kWholeStep);
        while (status == Z_OK && result.bytes.size() < kMaxOutput) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            result.bytes.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        }
        at = size - stream.avail_in;
        inflateEnd(&stream);
        if (status != Z_STREAM_END) return result;
    } while (gzip && size - at >= 2 && data[at] == 0x1f && data[at + 1] == 0x8b);
    result.ok = true;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool gzip = (data[0] & 1) != 0;
    const std::size_t in_step = 1 + data[1] % 64;
    const std::size_t out_step = 1 + std::size_t{data[2]} * 257;
    data += 3;
    size -= 3;
    const auto run = gzip ? inflate_gzip : inflate_raw;
    const Result whole = run(data, size, size + 1, kWholeStep);
    const Result pieces = run(data, size, in_step, out_step);
    const std::size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
    if (whole.bytes.compare(0, common, pieces.bytes, 0, common) != 0) std::abort();
    const bool capped = whole.bytes.size() >= kMaxOutput || pieces.bytes.size() >= kMaxOutput;
    if (!capped && whole.ok != pieces.ok) std::abort();
    if (!capped && whole.ok && whole.bytes != pieces.bytes) std::abort();
    const Result reference = inflate_zlib(data, size, gzip);
    if (!capped && whole.ok && reference.ok && reference.bytes.size() < kMaxOutput && whole.bytes != reference.bytes) {
        std::abort();
    }
    return 0;
}
