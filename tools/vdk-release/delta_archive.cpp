/*
 * Compresses file contents with Zstandard and packs the results into a ZIP built by hand in
 * memory. make_patch and compress share one context setup and one compression step; the patch adds
 * the old content as a prefix and a window meant to reach back over it. write_delta_zip takes the
 * finished data and adds checksums and sizes, growing the entry area and the central directory
 * side by side. Compressor failures are thrown as std::runtime_error, while the ZIP writer reports
 * its refusals as a returned error.
 */
#include "tools/vdk-release/delta_archive.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // the window log bounds
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "common/atomic_file.hpp"

namespace vdk::release {

namespace {

struct CctxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Cctx = std::unique_ptr<ZSTD_CCtx, CctxFree>;

constexpr int LEVEL = 19;

Cctx new_context() {
    Cctx context(ZSTD_createCCtx());
    if (!context) throw std::runtime_error("out of memory for the compressor");
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, LEVEL);
    return context;
}

std::string run(ZSTD_CCtx* context, const std::string& content) {
    std::string out(ZSTD_compressBound(content.size()), '\0');
    const std::size_t written = ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size());
    if (ZSTD_isError(written)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(written));
    out.resize(written);
    return out;
}

// The window must reach from the end of the new file back to the start of
// the old one, which precedes it as the prefix.
int window_log_for(std::uint64_t span) {
    // A span of 3,000,000 gives 22, as 2^21 is 2,097,152 and 2^22 is 4,194,304. A span beyond the
    // largest window stops at the maximum.
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX_64 && (std::uint64_t{1} << log) < span) ++log;
    return log;
}

// ZIP numbers are stored low byte first; shifting gives that on any host, so 0x0800 becomes 00 08.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::uint32_t crc_of(const std::string& content) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < content.size();) {
        // zlib takes the length as a uInt, so the content goes in by pieces of at most 1 GiB, each
        // continuing the sum so far.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(content.size() - at, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data() + at), chunk);
        at += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

constexpr std::uint32_t DOS_DATE = 0x21 << 16;  // 1980-01-01 00:00, so a delta's bytes depend on its content only
constexpr std::uint16_t UTF8_NAMES = 0x0800;

}  // namespace

std::string make_patch(const std::string& base, const std::string& target) {
    Cctx context = new_context();
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log_for(base.size() + target.size()));
    // The prefix is referenced, not copied, and holds for the next frame alone, so base must stay
    // alive until run returns.
    if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()))) {
        throw std::runtime_error("zstd refused the old file as prefix");
    }
    return run(context.get(), target);
}

std::string compress(const std::string& content) { return run(new_context().get(), content); }

std::expected<void, std::string> write_delta_zip(const std::filesystem::path& file,
                                                 const std::vector<DeltaEntry>& entries) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint32_t>::max();
    // 65535 in the count field marks a ZIP64 archive, so 65534 entries is the most accepted.
    if (entries.size() >= 0xffff) return std::unexpected("too many entries for a delta");
    std::string body;
    std::string directory;
    for (const DeltaEntry& entry : entries) {
        // body.size() is the offset this entry will get, so it must fit 32 bits just as the two
        // sizes must.
        if (body.size() > LIMIT || entry.data.size() > LIMIT || entry.content.size() > LIMIT) {
            return std::unexpected("a delta of 4 GiB or more");
        }
        // Taken before the header is appended, as the directory must point at the header's first
        // byte.
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        const std::uint16_t method = entry.compressed ? 93 : 0;
        const std::uint16_t needed = entry.compressed ? 63 : 20;
        const std::uint32_t crc = crc_of(entry.content);
        std::string fields;  // shared by the local header and the directory record
        put16(fields, UTF8_NAMES);
        put16(fields, method);
        put32(fields, DOS_DATE);
        put32(fields, crc);
        put32(fields, static_cast<std::uint32_t>(entry.data.size()));
        put32(fields, static_cast<std::uint32_t>(entry.content.size()));
        put16(fields, static_cast<std::uint32_t>(entry.name.size()));
        put16(fields, 0);  // no extra field

        put32(body, 0x04034b50);
        put16(body, needed);
        body += fields;
        body += entry.name;
        body += entry.data;

        put32(directory, 0x02014b50);
        put16(directory, 0x0300 | 63);  // made on Unix
        put16(directory, needed);
        directory += fields;
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The upper half of the external attributes holds the Unix mode: a regular file, 0644.
        put32(directory, 0100644u << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    if (body.size() > LIMIT || directory.size() > LIMIT) return std::unexpected("a delta of 4 GiB or more");
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    // The directory starts right after the entries, so its offset is the body's size.
    put32(end, static_cast<std::uint32_t>(body.size()));
    put16(end, 0);
    auto written = write_file_atomically(file, body + directory + end, 0644);
    if (!written) return std::unexpected(written.error());
    return {};
}

}  // namespace vdk::release
