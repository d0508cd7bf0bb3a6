#pragma once
// A download's destination file with its SHA-256 computed on the way in. Bytes
// are gathered into large buffers; each full buffer is written by the caller's
// thread and hashed on a second thread at the same time, so the digest never
// queues behind the disk and memory stays bounded by the few buffers in flight.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/disk_flush.hpp"
#include "common/sha256.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

// Errors are errno values, so that a full disk can be told from other causes.
class DigestingFile {
public:
    // Creates or truncates `path` (0666 less the umask). Never through a
    // link: anything but a regular file there is replaced (own_file.hpp).
    static std::expected<std::unique_ptr<DigestingFile>, int> create(const std::filesystem::path& path);
    // Continues the existing regular file `path` after its first `kept` bytes,
    // which are read into the digest first so that it covers the whole file.
    // Anything beyond them is cut off. Anything but a regular file there is
    // removed, and nothing is continued.
    static std::expected<std::unique_ptr<DigestingFile>, int> resume(const std::filesystem::path& path,
                                                                     std::uint64_t kept);
    ~DigestingFile();
    DigestingFile(const DigestingFile&) = delete;
    DigestingFile& operator=(const DigestingFile&) = delete;

    // Takes the bytes in. A write of earlier bytes may fail here.
    std::expected<void, int> append(std::span<const char> bytes);
    // Writes what is still buffered and closes the file.
    std::expected<void, int> flush_and_close();
    // The digest of every byte of the file, as 64 lowercase hex digits; only
    // after flush_and_close.
    std::string digest_hex();

    // The open file, for a reader that follows it as it grows (until
    // flush_and_close), and how many of its bytes are in it so far.
    int descriptor() const { return fd_.get(); }
    std::uint64_t written() const { return written_; }

private:
    // Small enough that a buffer is still in the CPU cache when it is written
    // and hashed; enough of them that a briefly descheduled hasher never
    // stalls the network.
    static constexpr std::size_t BUFFER_BYTES = 256 * 1024;
    static constexpr std::size_t BUFFER_COUNT = 16;

    struct Filled {
        std::size_t buffer;
        std::size_t size;
    };

    DigestingFile(UniqueFd fd, std::uint64_t kept);
    std::expected<void, int> hash_existing(std::uint64_t kept);
    std::expected<void, int> write_and_hand_over(std::size_t buffer, std::size_t size);
    std::size_t take_free_buffer();
    void hash_loop();

    UniqueFd fd_;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::size_t current_ = 0;  // the buffer being filled
    std::size_t fill_ = 0;
    int write_error_ = 0;
    std::uint64_t written_ = 0;
    // The disk works beside the network, and little is left dirty when the
    // download ends and is flushed.
    WriteBackSteps write_back_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;
    std::deque<Filled> to_hash_;
    bool closing_ = false;
    std::exception_ptr hash_failure_;
    Sha256 hash_;
    std::thread hasher_;  // last member: it starts once everything else exists
};

}  // namespace vdk
