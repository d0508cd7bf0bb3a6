/*
 * Writes a download to disk and computes its SHA-256 at the same time, passing a fixed set of
 * buffers between two threads. The caller's thread fills a buffer, writes it to the file and
 * queues it; the hasher thread digests queued buffers in order and returns them to the free list.
 * One mutex guards both lists, the closing flag and the hash failure, and one condition variable
 * signals every change to them. The digest is asked for last, after the flush has queued the final
 * partly filled buffer.
 */
#include "downloader/digesting_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/own_file.hpp"
#include "common/read_all.hpp"
#include "common/write_all.hpp"

namespace vdk {

std::expected<std::unique_ptr<DigestingFile>, int> DigestingFile::create(const std::filesystem::path& path) {
    // Read and write: a reader may follow the file through this descriptor.
    auto fd = open_own_file(path, O_RDWR | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(fd.error());
    return std::unique_ptr<DigestingFile>(new DigestingFile(std::move(*fd), 0));
}

std::expected<std::unique_ptr<DigestingFile>, int> DigestingFile::resume(const std::filesystem::path& path,
                                                                         std::uint64_t kept) {
    // No O_CREAT: only the partial file this download left may be continued.
    auto fd = open_own_file(path, O_RDWR);
    if (!fd) return std::unexpected(fd.error());
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return std::unexpected(errno);
    // Checked before the cut, because ftruncate would lengthen a shorter file with zeros.
    if (static_cast<std::uint64_t>(info.st_size) < kept) return std::unexpected(EINVAL);
    if (::ftruncate(fd->get(), static_cast<off_t>(kept)) != 0) return std::unexpected(errno);
    std::unique_ptr<DigestingFile> file(new DigestingFile(std::move(*fd), kept));
    // Reading the kept bytes also moves the file offset to `kept`, so the first append lands right
    // behind them without a seek.
    if (auto hashed = file->hash_existing(kept); !hashed) return std::unexpected(hashed.error());
    return file;
}

// Runs before the file is handed out: the hasher thread touches the digest
// only for buffers handed over later, under the lock.
std::expected<void, int> DigestingFile::hash_existing(std::uint64_t kept) {
    char* buffer = buffers_[current_].get();
    while (kept > 0) {
        // With 600 KiB kept, the rounds read 256, 256 and 88 KiB.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kept, BUFFER_BYTES));
        const auto got = read_all(fd_.get(), buffer, want);
        if (!got) return std::unexpected(got.error());
        if (*got < want) return std::unexpected(EINVAL);
        hash_.update(buffer, want);
        kept -= want;
    }
    return {};
}

DigestingFile::DigestingFile(UniqueFd fd, std::uint64_t kept)
    : fd_(std::move(fd)), written_(kept), write_back_(fd_.get(), kept) {
    for (std::size_t i = 0; i < BUFFER_COUNT; ++i) {
        buffers_.push_back(std::make_unique_for_overwrite<char[]>(BUFFER_BYTES));
        // Buffer 0 is the one being filled, so the free list starts with 1 to 15.
        if (i != current_) free_.push_back(i);
    }
    hasher_ = std::thread([this] { hash_loop(); });
}

DigestingFile::~DigestingFile() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // Dropping the queue means the join waits for at most the one buffer being hashed.
        to_hash_.clear();
    }
    changed_.notify_all();
    if (hasher_.joinable()) hasher_.join();
}

std::expected<void, int> DigestingFile::append(std::span<const char> bytes) {
    if (write_error_ != 0) return std::unexpected(write_error_);
    while (!bytes.empty()) {
        const std::size_t room = BUFFER_BYTES - fill_;
        const std::size_t take = std::min(room, bytes.size());
        std::memcpy(buffers_[current_].get() + fill_, bytes.data(), take);
        fill_ += take;
        bytes = bytes.subspan(take);
        // With 200 KiB in the buffer and 100 KiB arriving, 56 KiB fill it and the other 44 KiB go
        // into the next one.
        if (fill_ == BUFFER_BYTES) {
            auto written = write_and_hand_over(current_, fill_);
            if (!written) return written;
            current_ = take_free_buffer();
            fill_ = 0;
        }
    }
    return {};
}

std::expected<void, int> DigestingFile::flush_and_close() {
    if (write_error_ == 0 && fill_ > 0) {
        // No free buffer is taken afterwards: the current one now belongs to the hasher, so
        // nothing may be appended after this.
        auto written = write_and_hand_over(current_, fill_);
        fill_ = 0;
        if (!written) return written;
    }
    if (write_error_ != 0) return std::unexpected(write_error_);
    if (!fd_) return {};
    write_back_.start_rest();
    // Released first, so that the descriptor is closed once even when close reports an error.
    if (::close(fd_.release()) != 0) return std::unexpected(errno);
    return {};
}

std::string DigestingFile::digest_hex() {
    {
        std::lock_guard lock(mutex_);
        // The queue is kept here: the hasher leaves only once it is empty, so the join waits for
        // every byte to be hashed.
        closing_ = true;
    }
    changed_.notify_all();
    if (hasher_.joinable()) hasher_.join();
    if (hash_failure_) std::rethrow_exception(hash_failure_);
    return hash_.finish_hex();
}

std::expected<void, int> DigestingFile::write_and_hand_over(std::size_t buffer, std::size_t size) {
    if (auto written = write_all_or_errno(fd_.get(), buffers_[buffer].get(), size); !written) {
        write_error_ = written.error();
        return std::unexpected(write_error_);
    }
    write_back_.wrote(size);
    written_ += size;
    {
        // Queued only after the write succeeded, so the digest never covers bytes the file lacks.
        std::lock_guard lock(mutex_);
        to_hash_.push_back({buffer, size});
    }
    changed_.notify_all();
    return {};
}

std::size_t DigestingFile::take_free_buffer() {
    std::unique_lock lock(mutex_);
    // A hasher that failed returns no more buffers; without the second condition this would wait
    // forever.
    changed_.wait(lock, [this] { return !free_.empty() || hash_failure_; });
    if (free_.empty()) std::rethrow_exception(hash_failure_);
    std::size_t buffer = free_.front();
    free_.pop_front();
    return buffer;
}

void DigestingFile::hash_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !to_hash_.empty() || closing_; });
        if (to_hash_.empty()) return;
        Filled next = to_hash_.front();
        to_hash_.pop_front();
        // Hashing runs unlocked so the caller can go on queueing. The buffer is in neither list
        // meanwhile, so nobody refills it.
        lock.unlock();
        try {
            hash_.update(buffers_[next.buffer].get(), next.size);
        } catch (...) {
            lock.lock();
            // An exception leaving the thread would end the process; it is kept for the caller's
            // thread to rethrow.
            hash_failure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        lock.lock();
        free_.push_back(next.buffer);
        changed_.notify_all();
    }
}

}  // namespace vdk
