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

unsigned window_log_for(std::uint64_t window) {
    unsigned log = ZSTD_WINDOWLOG_MIN;
    while ((std::uint64_t{1} << log) < window) ++log;
    return log;
}

}  // namespace

Result<std::uint64_t> apply_zstd_patch(std::span<const unsigned char> patch, int base, int output) {
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, patch.data(), patch.size()) != 0 || header.frameType != ZSTD_frame) {
        return std::unexpected("the patch does not start with a Zstandard frame");
    }
    if (ZSTD_findFrameCompressedSize(patch.data(), patch.size()) != patch.size()) {
        return std::unexpected("the patch is not one whole Zstandard frame");
    }
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
        return std::unexpected("the patch does not say how large its result is");
    }
    if (header.windowSize > PATCH_WINDOW_LIMIT) {
        return std::unexpected("the patch asks for a window of " + std::to_string(header.windowSize) +
                               " bytes, more than 2 GiB");
    }
    const std::uint64_t size = header.frameContentSize;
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

    const std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
    if (!context) throw Fatal("out of memory for the patch decoder");
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                           static_cast<int>(std::max<unsigned>(window_log_for(header.windowSize),
                                                               ZSTD_WINDOWLOG_LIMIT_DEFAULT)));
    if (ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base_map->data(), base_map->size()))) {
        return std::unexpected("the base cannot serve as the patch's prefix");
    }
    const std::size_t written =
        ZSTD_decompressDCtx(context.get(), output_map->data(), output_map->size(), patch.data(), patch.size());
    if (ZSTD_isError(written)) return std::unexpected(std::string("the patch does not decode: ") + ZSTD_getErrorName(written));
    if (written != size) return std::unexpected("the patch decodes to fewer bytes than it says");
    return size;
}

}  // namespace vdk
