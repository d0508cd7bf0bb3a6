// Feeds arbitrary bytes to the ZIP reader as an archive file and reads every
// entry to its end. Any crash, sanitizer report or runaway allocation is a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "zip/central_directory.hpp"
#include "zip/zip_archive.hpp"

namespace {

// Enough to reach every decoder's end-of-data checks, small enough that a
// highly compressible input does not make a run slow.
constexpr std::uint64_t kMaxBytesPerEntry = 8u << 20;
constexpr std::size_t kMaxEntries = 64;

void read_archive(const std::string& path) {
    auto archive = vdk::zip::Archive::open(path);
    if (!archive) return;
    std::vector<unsigned char> buffer(8192);
    for (std::size_t i = 0; i < archive->entry_count() && i < kMaxEntries; ++i) {
        (void)archive->info(i);
        (void)archive->extent(i);
        auto reader = archive->entry(i);
        if (!reader) continue;
        std::uint64_t total = 0;
        while (total < kMaxBytesPerEntry) {
            auto got = reader->read(buffer);
            if (!got || *got == 0) break;
            total += *got;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vdk::UniqueFd fd(::memfd_create("zip-fuzz", MFD_CLOEXEC));
    if (!fd) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd.get(), data + written, size - written);
        if (n <= 0) return 0;
        written += static_cast<std::size_t>(n);
    }
    read_archive("/proc/self/fd/" + std::to_string(fd.get()));
    // The same bytes as the end of a differential update's archive, whole
    // and as a shorter tail of a larger file.
    (void)vdk::zip::directory_reach({data, size}, size);
    (void)vdk::zip::directory_reach({data, size}, std::uint64_t{size} + 12345);
    return 0;
}
