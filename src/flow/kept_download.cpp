/*
 * Decides whether a file left by an earlier start can stand in for a new download. The check reads
 * the whole file to hash it, so use_kept_download runs it on the pool and logs the outcome.
 */
#include "flow/kept_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "common/sha256.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

namespace fs = std::filesystem;

bool holds_verified_download(const fs::path& file, std::uint64_t size, const std::string& sha256) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat info {};
    // Type, size and digest are all taken from the one open descriptor, so they describe the same
    // file even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Comparing sizes first spares hashing a partial file.
    if (static_cast<std::uint64_t>(info.st_size) != size) return false;
    auto digest = sha256_of_fd(fd.get());
    return digest && *digest == sha256;
}

asio::awaitable<bool> use_kept_download(asio::thread_pool& pool, fs::path file, std::uint64_t size,
                                        std::string sha256, std::string name) {
    auto check = [&file, size, &sha256] { return holds_verified_download(file, size, sha256); };
    auto kept = co_await run_blocking(pool, std::move(check));
    // A check that could not be run counts as a failed one.
    if (!kept || !*kept) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(file, error))) {
            log::get(log::MAIN).info("Kept download of {} not used: it is not the whole download the manifest names",
                                     name);
        }
        co_return false;
    }
    log::get(log::MAIN).info("Using the download of {} kept from an earlier start ({} bytes, digest checked)", name,
                             size);
    co_return true;
}

}  // namespace vdk
