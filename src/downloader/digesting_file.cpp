#include "downloader/digesting_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"

namespace vdk {

std::expected<std::unique_ptr<DigestingFile>, std::string> DigestingFile::create(
    const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(os_error_text(errno));
    return std::unique_ptr<DigestingFile>(new DigestingFile(std::move(fd)));
}

DigestingFile::DigestingFile(UniqueFd fd) : fd_(std::move(fd)) {
    for (std::size_t i = 0; i < BUFFER_COUNT; ++i) {
        buffers_.push_back(std::make_unique_for_overwrite<char[]>(BUFFER_BYTES));
        if (i != current_) free_.push_back(i);
    }
    hasher_ = std::thread([this] { hash_loop(); });
}

DigestingFile::~DigestingFile() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        to_hash_.clear();
    }
    changed_.notify_all();
    if (hasher_.joinable()) hasher_.join();
}

std::expected<void, std::string> DigestingFile::append(std::span<const char> bytes) {
    if (!write_error_.empty()) return std::unexpected(write_error_);
    while (!bytes.empty()) {
        const std::size_t room = BUFFER_BYTES - fill_;
        const std::size_t take = std::min(room, bytes.size());
        std::memcpy(buffers_[current_].get() + fill_, bytes.data(), take);
        fill_ += take;
        bytes = bytes.subspan(take);
        if (fill_ == BUFFER_BYTES) {
            auto written = write_and_hand_over(current_, fill_);
            if (!written) return written;
            current_ = take_free_buffer();
            fill_ = 0;
        }
    }
    return {};
}

std::expected<void, std::string> DigestingFile::flush_and_close() {
    if (write_error_.empty() && fill_ > 0) {
        auto written = write_and_hand_over(current_, fill_);
        fill_ = 0;
        if (!written) return written;
    }
    if (!write_error_.empty()) return std::unexpected(write_error_);
    if (::close(fd_.release()) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::string DigestingFile::digest_hex() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (hasher_.joinable()) hasher_.join();
    if (hash_failure_) std::rethrow_exception(hash_failure_);
    return hash_.finish_hex();
}

std::expected<void, std::string> DigestingFile::write_and_hand_over(std::size_t buffer, std::size_t size) {
    const char* data = buffers_[buffer].get();
    std::size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::write(fd_.get(), data + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            write_error_ = os_error_text(errno);
            return std::unexpected(write_error_);
        }
        done += static_cast<std::size_t>(wrote);
    }
    {
        std::lock_guard lock(mutex_);
        to_hash_.push_back({buffer, size});
    }
    changed_.notify_all();
    return {};
}

std::size_t DigestingFile::take_free_buffer() {
    std::unique_lock lock(mutex_);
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
        lock.unlock();
        try {
            hash_.update(buffers_[next.buffer].get(), next.size);
        } catch (...) {
            lock.lock();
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
