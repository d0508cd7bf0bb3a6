/*
 * Hands file work from a caller to one writer thread through a bounded queue of jobs. open, write
 * and close only queue a job; run takes them in order and perform carries them out on the single
 * file that is current. Buffers circulate from take_buffer through write and back to the pool once
 * their job is done. The mutex guards the queue, the pool, the counters and the error, but is not
 * held during file operations. A write error sticks, and finish reports it.
 */
#include "installer/write_behind.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"

namespace vdk {
namespace {

constexpr std::size_t MAX_QUEUED_JOBS = 256;  // also bounds the files held open

std::optional<std::string> write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

}  // namespace

WriteBehind::WriteBehind(std::size_t buffer_count, std::size_t buffer_size) : buffer_size_(buffer_size) {
    free_buffers_.reserve(buffer_count);
    for (std::size_t i = 0; i < buffer_count; ++i) free_buffers_.emplace_back(buffer_size);
    // Started last, once the pool is filled, since run uses the other members at once.
    writer_ = std::jthread([this] { run(); });
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_one();
}  // the thread is joined here, after it has worked through the queue

void WriteBehind::push(Job job) {
    std::unique_lock lock(mutex_);
    room_ready_.wait(lock, [&] { return jobs_.size() < MAX_QUEUED_JOBS; });
    jobs_.push_back(std::move(job));
    // The writer can be asleep only if this job is alone and none is in progress. Otherwise it
    // tests the queue again before it waits, so the wake-up can be saved.
    const bool writer_idle = jobs_.size() == 1 && busy_ == 0;
    lock.unlock();
    if (writer_idle) work_ready_.notify_one();
}

void WriteBehind::open(UniqueFd file) { push({Job::Kind::Open, std::move(file), {}, 0, std::nullopt}); }

// A buffer returns to the pool only by way of write(); one that is taken and never written shrinks
// the pool for good.
std::vector<unsigned char> WriteBehind::take_buffer() {
    std::unique_lock lock(mutex_);
    room_ready_.wait(lock, [&] { return !free_buffers_.empty(); });
    std::vector<unsigned char> buffer = std::move(free_buffers_.back());
    free_buffers_.pop_back();
    buffer.resize(buffer_size_);
    return buffer;
}

void WriteBehind::write(std::vector<unsigned char> buffer, std::size_t size) {
    push({Job::Kind::Write, UniqueFd(), std::move(buffer), size, std::nullopt});
}

void WriteBehind::close(std::optional<mode_t> mode) { push({Job::Kind::Close, UniqueFd(), {}, 0, mode}); }

bool WriteBehind::failed() {
    std::lock_guard lock(mutex_);
    return error_.has_value();
}

std::expected<void, std::string> WriteBehind::finish() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last job may have been taken out and still be writing.
    room_ready_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
    if (error_) return std::unexpected(*error_);
    return {};
}

void WriteBehind::perform(Job& job, UniqueFd& current) {
    switch (job.kind) {
        case Job::Kind::Open:
            current = std::move(job.file);
            break;
        case Job::Kind::Write:
            if (auto error = write_all(current.get(), job.buffer.data(), job.size)) {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::move(error);
            }
            break;
        case Job::Kind::Close:
            if (job.mode) ::fchmod(current.get(), *job.mode);
            current.reset();
            break;
    }
}

void WriteBehind::run() {
    UniqueFd current;
    std::unique_lock lock(mutex_);
    while (true) {
        work_ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        // Leaves only on an empty queue, so a stop request still lets the remaining jobs run.
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        const bool skip = error_.has_value();
        lock.unlock();
        if (skip) {
            // After an error the current file is closed, and the file of a skipped Open job closes
            // with the job. Buffers still go back below, or take_buffer could wait forever.
            current.reset();
        } else {
            perform(job, current);
        }
        lock.lock();
        --busy_;
        // Open and Close jobs carry an empty vector, which must not enter the pool.
        if (!job.buffer.empty()) free_buffers_.push_back(std::move(job.buffer));
        room_ready_.notify_one();
    }
}

}  // namespace vdk
