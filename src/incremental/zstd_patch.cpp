#include "incremental/zstd_patch.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the frame's window and content size
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/text.hpp"

namespace vdk {

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// One mapping, unmapped when it goes.
class Mapping {
public:
    static Result<Mapping> of(int fd, std::uint64_t size, bool writable) {
        if (size == 0) return Mapping(nullptr, 0);
        void* at = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                          writable ? MAP_SHARED : MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) return std::unexpected(os_error_text(errno));
        return Mapping(at, size);
    }
    Mapping(Mapping&& other) noexcept : at_(std::exchange(other.at_, nullptr)), size_(other.size_) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (at_ != nullptr) ::munmap(at_, size_);
    }
    void* data() const { return at_; }
    std::size_t size() const { return size_; }

private:
    Mapping(void* at, std::size_t size) : at_(at), size_(size) {}
    void* at_;
    std::size_t size_;
};

struct DctxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The patch is read in pieces of this size.
constexpr std::size_t PATCH_CHUNK = 1 << 17;

unsigned window_log_for(std::uint64_t window) {
    unsigned log = ZSTD_WINDOWLOG_MIN;
    while ((std::uint64_t{1} << log) < window) ++log;
    return log;
}

// The patch's first bytes, enough for its frame header, and what came with them.
struct PatchHead {
    std::vector<unsigned char> bytes;
    bool ended = false;
};

Result<PatchHead> read_head(const PatchInput& patch) {
    PatchHead head;
    head.bytes.resize(PATCH_CHUNK);
    std::size_t filled = 0;
    while (filled < ZSTD_FRAMEHEADERSIZE_MAX) {
        auto got = patch(std::span(head.bytes).subspan(filled));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) {
            head.ended = true;
            break;
        }
        filled += *got;
    }
    head.bytes.resize(filled);
    return head;
}

Result<ZSTD_frameHeader> frame_header(const PatchHead& head, std::uint64_t size) {
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, head.bytes.data(), head.bytes.size()) != 0 || header.frameType != ZSTD_frame) {
        return std::unexpected(std::string("the patch does not start with a Zstandard frame"));
    }
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
        return std::unexpected(std::string("the patch does not say how large its result is"));
    }
    if (header.windowSize > PATCH_WINDOW_LIMIT) {
        return std::unexpected("the patch asks for a window of " + std::to_string(header.windowSize) +
                               " bytes, more than 2 GiB");
    }
    if (header.frameContentSize != size) {
        return std::unexpected("the patch makes " + std::to_string(header.frameContentSize) +
                               " bytes where the listing gives the file " + std::to_string(size));
    }
    return header;
}

std::unique_ptr<ZSTD_DCtx, DctxFree> patch_decoder(const ZSTD_frameHeader& header, const Mapping& base) {
    std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
    if (!context) throw Fatal("out of memory for the patch decoder");
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                           static_cast<int>(std::max<unsigned>(window_log_for(header.windowSize),
                                                               ZSTD_WINDOWLOG_LIMIT_DEFAULT)));
    // The output is the mapped file, whole and never moved: the decoder reads
    // its window from there instead of keeping a copy.
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1);
    if (ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()))) return nullptr;
    return context;
}

// Feeds the frame through the decoder into `out`; the patch must end with it.
Result<void> decode_frame(const PatchInput& patch, PatchHead head, ZSTD_DCtx* context, const Mapping& out) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{head.bytes.data(), head.bytes.size(), 0};
    head.bytes.resize(PATCH_CHUNK);
    for (;;) {
        const std::size_t hint = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(hint)) return std::unexpected(std::string("the patch does not decode: ") + ZSTD_getErrorName(hint));
        if (hint == 0) break;
        if (input.pos < input.size) continue;
        if (head.ended) return std::unexpected(std::string("the patch ends inside its frame"));
        auto got = patch(head.bytes);
        if (!got) return std::unexpected(got.error());
        head.ended = *got == 0;
        input = ZSTD_inBuffer{head.bytes.data(), *got, 0};
    }
    if (output.pos != out.size()) return std::unexpected(std::string("the patch decodes to fewer bytes than it says"));
    bool more = input.pos < input.size;
    while (!more && !head.ended) {
        auto got = patch(head.bytes);
        if (!got) return std::unexpected(got.error());
        head.ended = *got == 0;
        more = *got > 0;
    }
    if (more) return std::unexpected(std::string("the patch is not one whole Zstandard frame"));
    return {};
}

}  // namespace

Result<std::uint64_t> apply_zstd_patch(const PatchInput& patch, int base, int output, std::uint64_t size) {
    auto head = read_head(patch);
    if (!head) return std::unexpected(head.error());
    auto header = frame_header(*head, size);
    if (!header) return std::unexpected(header.error());
    struct stat base_info {};
    if (::fstat(base, &base_info) != 0) return std::unexpected("the base: " + os_error_text(errno));
    auto base_map = Mapping::of(base, static_cast<std::uint64_t>(base_info.st_size), false);
    if (!base_map) return std::unexpected("the base: " + base_map.error());
    // The blocks are taken now: a full disk is an error here, not a fault
    // while the mapping is written.
    if (size > 0) {
        if (const int failed = ::posix_fallocate(output, 0, static_cast<off_t>(size)); failed != 0) {
            return std::unexpected(os_error_text(failed));
        }
    }
    auto output_map = Mapping::of(output, size, true);
    if (!output_map) return std::unexpected(output_map.error());
    const auto context = patch_decoder(*header, *base_map);
    if (!context) return std::unexpected(std::string("the base cannot serve as the patch's prefix"));
    if (auto decoded = decode_frame(patch, std::move(*head), context.get(), *output_map); !decoded) {
        return std::unexpected(decoded.error());
    }
    return size;
}

}  // namespace vdk
