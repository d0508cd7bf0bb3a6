// Feeds arbitrary bytes to the launcher as its state.json, read as a launcher
// with release keys reads it and as one without. Besides crashes and
// sanitizer reports, the round trip must hold: what is read, written out the
// way save_local_state writes it and read again, is the same state, and
// writing that gives the same text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "common/unique_fd.hpp"
#include "config/local_state.hpp"

namespace {

// The bytes as a regular file the loader opens by path, without the disk.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("state-fuzz", MFD_CLOEXEC)) {
        for (std::size_t written = 0; fd_ && written < bytes.size();) {
            const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
            if (n <= 0) std::abort();
            written += static_cast<std::size_t>(n);
        }
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

private:
    vdk::UniqueFd fd_;
};

void round_trip(std::string_view bytes, vdk::SignedSerials serials) {
    const vdk::LocalState state = vdk::load_local_state(MemoryFile(bytes).path(), serials);
    auto text = vdk::render_local_state(state);
    if (!text) std::abort();  // what was read can always be written
    const vdk::LocalState again = vdk::load_local_state(MemoryFile(*text).path(), serials);
    if (again != state) std::abort();
    auto text_again = vdk::render_local_state(again);
    if (!text_again || *text_again != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    round_trip(bytes, vdk::SignedSerials::Used);
    round_trip(bytes, vdk::SignedSerials::Unused);
    return 0;
}
