// Decoding speed of the Deflate64 inflater against zlib's inflate on the same
// payload: entry 0 of a Deflate64 ZIP and entry 0 of a Deflate ZIP, both
// decoded from memory through the reader's decoders into a 64 KiB buffer.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zip/decoder.hpp"
#include "zip/zip_archive.hpp"

namespace {

// The raw compressed bytes of entry 0: the archive's own reader finds the
// entry; its local header gives where the data starts.
std::vector<unsigned char> compressed_entry(const char* path, std::uint16_t& method) {
    auto archive = vdk::zip::Archive::open(path);
    if (!archive || archive->entry_count() == 0) throw std::runtime_error(std::string("cannot read ") + path);
    const auto& info = archive->info(0);
    method = info.method;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Entry 0 of these archives starts at offset 0.
    const auto field = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                        static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const std::size_t start = 30 + field(26) + field(28);
    return {bytes.begin() + static_cast<long>(start),
            bytes.begin() + static_cast<long>(start + info.compressed_size)};
}

// Best of several runs, in seconds; also returns the decoded size.
double time_decoding(const std::vector<unsigned char>& data, std::uint16_t method, std::size_t& produced_total) {
    double best = 1e9;
    std::vector<unsigned char> out(64 * 1024);
    for (int run = 0; run < 5; ++run) {
        auto decoder = vdk::zip::make_decoder(method, 0, 0);
        if (!decoder) throw std::runtime_error(decoder.error());
        const auto start = std::chrono::steady_clock::now();
        std::size_t at = 0;
        produced_total = 0;
        for (;;) {
            auto step = (*decoder)->decode(std::span(data).subspan(at), true, out);
            if (!step) throw std::runtime_error(step.error());
            at += step->consumed;
            produced_total += step->produced;
            if (step->finished) break;
            if (step->consumed == 0 && step->produced == 0) {
                throw std::runtime_error("method " + std::to_string(method) + " stalled at input " + std::to_string(at) +
                                         " of " + std::to_string(data.size()) + ", output " + std::to_string(produced_total));
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DEFLATE64.zip DEFLATE.zip\n", argv[0]);
        return 2;
    }
    try {
        std::uint16_t method64 = 0, method8 = 0;
        const auto data64 = compressed_entry(argv[1], method64);
        const auto data8 = compressed_entry(argv[2], method8);
        if (method64 != 9 || method8 != 8) throw std::runtime_error("expected methods 9 and 8");
        std::size_t size64 = 0, size8 = 0;
        const double t64 = time_decoding(data64, method64, size64);
        const double t8 = time_decoding(data8, method8, size8);
        if (size64 != size8) throw std::runtime_error("the two entries differ in size");
        std::printf("payload %.1f MB: Deflate64 %.3f s (%.0f MB/s), zlib inflate %.3f s (%.0f MB/s)\n", size64 / 1e6,
                    t64, size64 / 1e6 / t64, t8, size8 / 1e6 / t8);
        std::printf("ratio deflate64/zlib-inflate: %.2f (target <= 1.50)\n", t64 / t8);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "deflate64 bench: %s\n", failure.what());
        return 1;
    }
}
