#pragma once
// A file read while another thread is still writing it: an archive is
// unpacked from its download as the bytes arrive. The writer says which
// bytes are in the file; the reader gets only those, waits at the edge, and
// sees the end only once the writer has declared the file complete (its
// digest checked). Bytes once handed out never change under the reader: a
// file that starts over below them breaks the reading instead.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>

#include "common/unique_fd.hpp"

namespace vdk {

class ArrivingFile {
public:
    // The writer's side, any thread.
    //
    // The file is open at `fd` (only read here, through a descriptor of
    // its own) and its first `kept` bytes stand. Called again, it must be
    // the same file and keep at least what was read: anything else breaks
    // the reading ("the download started over").
    void opened(int fd, std::uint64_t kept);
    // The file's first `size` bytes are written.
    void wrote(std::uint64_t size);
    // The file is whole: everything in it may be read, then the end.
    void complete();
    // The file will never be whole: the reader's next wait ends in an error.
    void abandon();

    // The reader's side: the next bytes, 0 at the end of a complete file,
    // waiting while none are there yet.
    std::expected<std::size_t, std::string> read(std::span<unsigned char> into);

private:
    enum class End { Open, Complete, Abandoned, Broken };
    void break_off();

    std::mutex mutex_;
    std::condition_variable changed_;
    UniqueFd fd_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t readable_ = 0;
    std::uint64_t consumed_ = 0;
    End end_ = End::Open;
};

}  // namespace vdk
