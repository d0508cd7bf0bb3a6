/*
 * A worker thread inflates a gzip stream into chunks, and libarchive's read callback takes them
 * from a bounded queue. One mutex guards the queue, the spare buffers and the end state, and one
 * condition variable wakes both sides. Emptied buffers travel back to the worker for reuse. The
 * reader holds a pointer to this object after open, so the object must outlive the reader's last
 * read.
 */
#include "installer/gunzip_thread.hpp"

#include <cerrno>
#include <exception>
#include <span>

#include "installer/gzip_stream.hpp"

namespace vdk {
namespace {

// Chunks in flight between the threads: 2 MiB, enough to ride out a slow
// file creation.
constexpr std::size_t QUEUE_LENGTH = 16;
constexpr std::size_t CHUNK_SIZE = 1 << 17;

}  // namespace

// thread_ is the last member declared, so the mutex, queues and flags exist before the worker
// first touches them.
GunzipThread::GunzipThread(ByteSource source, std::size_t read_block_size, std::uint64_t output_limit)
    : thread_([this, source = std::move(source), read_block_size, output_limit]() mutable {
          produce(std::move(source), read_block_size, output_limit);
      }) {}

GunzipThread::~GunzipThread() {
    {
        // Set under the lock, or the worker could test its condition, miss the wake-up and sleep
        // on while the join waits for it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

int GunzipThread::open(archive* reader) {
    return archive_read_open(reader, this, nullptr, &GunzipThread::read_callback, nullptr);
}

void GunzipThread::produce(ByteSource source, std::size_t read_block_size, std::uint64_t output_limit) {
    try {
        GzipStream stream(std::move(source), read_block_size);
        std::uint64_t produced = 0;
        while (true) {
            Chunk chunk = spare_chunk();
            // A reused chunk still has the size of its last filling, so it is brought back to full
            // length to give read all its room.
            chunk.resize(CHUNK_SIZE);
            auto got = stream.read(chunk);
            // Told in the stream's own words, whatever failed underneath.
            if (!got) return finish(EILSEQ, std::move(got.error()));
            // The empty text marks a good end: next and drain judge by the text, not by the
            // number.
            if (*got == 0) return finish(0, {});
            produced += *got;
            // Tested before the push, so the chunk that crosses the limit is never queued. Exactly
            // output_limit bytes still pass.
            if (produced > output_limit) {
                return finish(EILSEQ, "unpacks to more than " + std::to_string(output_limit) + " bytes");
            }
            chunk.resize(*got);
            // push refuses only when the object is being destroyed, so there is nobody left to
            // tell how the stream ended.
            if (!push(std::move(chunk))) return;
        }
    } catch (const std::exception& failure) {
        finish(ENOMEM, failure.what());
    }
}

GunzipThread::Chunk GunzipThread::spare_chunk() {
    const std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    Chunk chunk = std::move(spare_.back());
    spare_.pop_back();
    return chunk;
}

bool GunzipThread::push(Chunk chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || ready_.size() < QUEUE_LENGTH; });
    if (stopping_) return false;
    ready_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
}

void GunzipThread::finish(int error_number, std::string error) {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        error_number_ = error_number;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

la_ssize_t GunzipThread::next(archive* reader, const void** buffer) {
    std::unique_lock lock(mutex_);
    // The reader is done with the previous chunk once it asks for the next.
    if (!current_.empty()) spare_.push_back(std::move(current_));
    // A moved-from vector has no promised contents; cleared, it is not taken for a used chunk on
    // the next call.
    current_.clear();
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    // The end state counts only once the queue is empty, so chunks inflated before an error still
    // reach the reader first.
    if (ready_.empty()) {
        if (error_.empty()) return 0;
        archive_set_error(reader, error_number_ != 0 ? error_number_ : -1, "%s", error_.c_str());
        return ARCHIVE_FATAL;
    }
    // libarchive reads straight from this buffer until it calls again, so the chunk has to stay in
    // a member.
    current_ = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    *buffer = current_.data();
    return static_cast<la_ssize_t>(current_.size());
}

// Takes chunks from the same queue as next, so it belongs after the reader's last read; before
// that it would swallow data the reader needs.
std::expected<void, std::string> GunzipThread::drain() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
        if (ready_.empty()) break;
        spare_.push_back(std::move(ready_.front()));
        ready_.pop_front();
        changed_.notify_all();
    }
    if (!error_.empty()) return std::unexpected(error_);
    return {};
}

la_ssize_t GunzipThread::read_callback(archive* reader, void* self, const void** buffer) {
    return static_cast<GunzipThread*>(self)->next(reader, buffer);
}

}  // namespace vdk
