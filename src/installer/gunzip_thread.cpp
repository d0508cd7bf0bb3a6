#include "installer/gunzip_thread.hpp"

#include <archive_entry.h>

#include <cstring>
#include <exception>
#include <memory>

namespace vdk {
namespace {

// Chunks in flight between the threads: about 1 MiB with the decompressor's
// 64 KiB blocks, enough to ride out a slow file creation.
constexpr std::size_t QUEUE_LENGTH = 16;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

bool failed(int status) { return status != ARCHIVE_OK && status != ARCHIVE_WARN; }

}  // namespace

GunzipThread::GunzipThread(int fd, std::size_t read_block_size)
    : thread_([this, fd, read_block_size] { produce(fd, read_block_size); }) {}

GunzipThread::~GunzipThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

int GunzipThread::open(archive* reader) {
    return archive_read_open(reader, this, nullptr, &GunzipThread::read_callback, nullptr);
}

void GunzipThread::produce(int fd, std::size_t read_block_size) {
    try {
        // The "raw" format hands out a filter's output as one entry's data,
        // so gzip is read exactly as the tar reader itself would read it.
        std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
        if (!reader) return finish(ENOMEM, "out of memory for the gzip reader");
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_raw(reader.get());
        // The gzip reader gives no text when the stream ends inside a header
        // or the trailer; every other failure comes with its own.
        const auto fail = [&] {
            const char* text = archive_error_string(reader.get());
            finish(archive_errno(reader.get()), text != nullptr ? text : "unexpected end of data");
        };
        if (archive_read_open_fd(reader.get(), fd, read_block_size) != ARCHIVE_OK) return fail();
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader.get(), &entry);
        if (header == ARCHIVE_EOF) return finish(0, {});
        if (failed(header)) return fail();
        while (true) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (status == ARCHIVE_EOF) return finish(0, {});
            if (failed(status)) return fail();
            if (size > 0 && !push(block, size)) return;
        }
    } catch (const std::exception& failure) {
        finish(ENOMEM, failure.what());
    }
}

bool GunzipThread::push(const void* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || ready_.size() < QUEUE_LENGTH; });
    if (stopping_) return false;
    Chunk chunk;
    if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    chunk.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    lock.lock();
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
    current_.clear();
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty()) {
        if (error_.empty()) return 0;
        archive_set_error(reader, error_number_ != 0 ? error_number_ : -1, "%s", error_.c_str());
        return ARCHIVE_FATAL;
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    *buffer = current_.data();
    return static_cast<la_ssize_t>(current_.size());
}

la_ssize_t GunzipThread::read_callback(archive* reader, void* self, const void** buffer) {
    return static_cast<GunzipThread*>(self)->next(reader, buffer);
}

}  // namespace vdk
