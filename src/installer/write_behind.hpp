#pragma once
// Writes unpacked file contents on a second thread, so that decompressing the
// next chunk overlaps with writing the last one. Memory stays bounded: the
// chunks travel in a fixed set of buffers that the writer hands back.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"

namespace vdk {

class WriteBehind {
public:
    WriteBehind(std::size_t buffer_count, std::size_t buffer_size);
    // Finishes what is queued (closing every file) before returning.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Files are written one after another: open, any number of chunks, close.
    void open(UniqueFd file);
    // An empty buffer of buffer_size bytes to fill; waits while all are in use.
    std::vector<unsigned char> take_buffer();
    void write(std::vector<unsigned char> buffer, std::size_t size);
    // Applies `mode` (when given, failures ignored) and closes the file.
    void close(std::optional<mode_t> mode);

    // Whether a write has failed; later work is then dropped.
    bool failed();
    // Waits until everything queued is done; the first write error, if any.
    std::expected<void, std::string> finish();

private:
    struct Job {
        enum class Kind { Open, Write, Close } kind;
        UniqueFd file;
        std::vector<unsigned char> buffer;
        std::size_t size = 0;
        std::optional<mode_t> mode;
    };
    void push(Job job);
    void run();
    void perform(Job& job, UniqueFd& current);

    std::mutex mutex_;
    std::condition_variable work_ready_;  // the writer waits for jobs
    std::condition_variable room_ready_;  // callers wait for buffers, queue space or the end
    std::deque<Job> jobs_;
    std::vector<std::vector<unsigned char>> free_buffers_;
    std::size_t buffer_size_;
    std::size_t busy_ = 0;  // jobs taken by the writer and not yet done
    bool stopping_ = false;
    std::optional<std::string> error_;
    std::jthread writer_;
};

}  // namespace vdk
