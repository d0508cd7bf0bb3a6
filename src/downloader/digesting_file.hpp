#pragma once
// A download's destination file with its SHA-256 computed on the way in. Bytes
// are gathered into large buffers; each full buffer is written by the caller's
// thread and hashed on a second thread at the same time, so the digest never
// queues behind the disk and memory stays bounded by the few buffers in flight.
#include <condition_variable>
#include <cstddef>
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

#include "common/sha256.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

class DigestingFile {
public:
    // Creates or truncates `path` (0666 less the umask). Error: the OS cause text.
    static std::expected<std::unique_ptr<DigestingFile>, std::string> create(
        const std::filesystem::path& path);
    ~DigestingFile();
    DigestingFile(const DigestingFile&) = delete;
    DigestingFile& operator=(const DigestingFile&) = delete;

    // Takes the bytes in. A write of earlier bytes may fail here.
    // Error: the OS cause text of the failed write.
    std::expected<void, std::string> append(std::span<const char> bytes);
    // Writes what is still buffered and closes the file. Error: the OS cause text.
    std::expected<void, std::string> flush_and_close();
    // The digest of every appended byte, as 64 lowercase hex digits; only after
    // flush_and_close.
    std::string digest_hex();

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

    explicit DigestingFile(UniqueFd fd);
    std::expected<void, std::string> write_and_hand_over(std::size_t buffer, std::size_t size);
    std::size_t take_free_buffer();
    void hash_loop();

    UniqueFd fd_;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::size_t current_ = 0;  // the buffer being filled
    std::size_t fill_ = 0;
    std::string write_error_;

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
