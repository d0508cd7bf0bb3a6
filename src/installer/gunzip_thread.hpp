#pragma once
// Unpacking many small files is mostly system calls, inflating is all CPU:
// a gzip stream is decompressed on a thread of its own so the two overlap.
#include <archive.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_source.hpp"

namespace vdk {

// Decompresses the gzip stream read from `source` (GzipStream: ISA-L's
// inflate, whole members one after another, each one's trailer checked) into
// a small bounded queue, and hands the bytes to a libarchive reader. A stream
// that decompresses to more than `output_limit` bytes fails there.
// Destruction stops the thread and waits for it.
class GunzipThread {
public:
    GunzipThread(ByteSource source, std::size_t read_block_size, std::uint64_t output_limit);
    ~GunzipThread();
    GunzipThread(const GunzipThread&) = delete;
    GunzipThread& operator=(const GunzipThread&) = delete;

    // Opens `reader` (formats chosen by the caller, no filters needed) on the
    // decompressed bytes; a decompression failure reaches it as a read error
    // with the decompressor's text (an error number only for a failed read).
    int open(archive* reader);

    // Reads the stream to its end, dropping what the reader did not ask for,
    // so that every member's trailer is checked even when the archive ended
    // before the stream: the stream's error, or nothing.
    std::expected<void, std::string> drain();

private:
    using Chunk = std::vector<unsigned char>;
    void produce(ByteSource source, std::size_t read_block_size, std::uint64_t output_limit);
    Chunk spare_chunk();
    bool push(Chunk chunk);
    void finish(int error_number, std::string error);
    la_ssize_t next(archive* reader, const void** buffer);
    static la_ssize_t read_callback(archive* reader, void* self, const void** buffer);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> ready_;
    std::vector<Chunk> spare_;
    Chunk current_;
    bool finished_ = false;
    bool stopping_ = false;
    int error_number_ = 0;
    std::string error_;
    std::thread thread_;
};

}  // namespace vdk
