#pragma once
// An install is on the disk before it is recorded, and only what the install
// wrote is waited for: a whole-file-system flush would also wait for every
// other program's writes (a browser's cache, a build in another window).
//
// Each file's write-back is started the moment the file is complete, so the
// disk works while the next file is unpacked. The starts are made by a
// thread of the flush's own: starting write-back submits the file's pages
// to the disk there and then, which would otherwise hold up the unpacking
// of the next file. wait() then waits once, at the end, for the data of
// every file in the order written and for every folder that gained an
// entry. Afterwards a power cut can no longer empty any of them. Waiting
// for each file as soon as its write-back had started, while later files
// were still being written, was slower: /usr/share/doc as a tar.gz took
// 1.06 s against 0.65 s and three times the CPU, each early wait making the
// file system commit its journal under the writers.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/file_system_calls.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

// Files and folders may be recorded from several threads at once.
class DiskFlush {
public:
    // Everything recorded lies below `root`, which counts as a folder that
    // gained entries.
    explicit DiskFlush(std::filesystem::path root, const FileSystemCalls& calls = system_calls());
    DiskFlush(DiskFlush&&) noexcept;
    DiskFlush& operator=(DiskFlush&&) noexcept;
    ~DiskFlush();

    // A complete file: its write-back starts now. `order` places it among
    // the files for the error wait() names (an archive's order when files
    // are written on several threads); by default the order written.
    void file_written(const std::filesystem::path& file, std::optional<std::size_t> order = std::nullopt);
    // A folder that was created: it and the folders it lies in are flushed.
    void folder_written(const std::filesystem::path& folder);
    // An entry whose own bytes need no flush (a symbolic link, a second name
    // of a file already on the disk): only the folders it lies in are flushed.
    void entry_written(const std::filesystem::path& entry);

    // An entry written with a mode its owner can read (and enter) that is
    // to get `mode`, which would keep the flush out: it gets it once every
    // wait is done, deepest first, made durable through the descriptor that
    // sets it. So a file of mode 0000 or a folder of 0300 installs as other
    // unpackers install it.
    void mode_after_wait(const std::filesystem::path& entry, mode_t mode);

    // Waits for the data of every file, then for every folder, each list
    // taken in the order written (files in their `order`); then sets the
    // modes left for afterwards. The waits are made from many threads at
    // once: each one costs a flush of the disk's cache, and the disk serves
    // flushes that arrive together as one. A file that a later entry of the
    // same install replaced by a link or removed is passed over: whatever
    // stands there now was recorded in its own right. Error: "<path>:
    // <cause>" for the first path in that order that failed, relative to the
    // root when it lies below it (as archive errors name entries).
    std::expected<void, std::string> wait();

private:
    class Starter;

    void add_folders_of(const std::filesystem::path& entry);
    std::string failure(const std::filesystem::path& path, int error) const;

    std::filesystem::path root_;
    // Everything is opened relative to the root, so paths below it may be
    // longer than the kernel takes whole; -1 (AT_FDCWD's stand-in) when the
    // root could not be opened, and paths are used as they are.
    UniqueFd root_fd_;
    const FileSystemCalls* calls_;
    std::unique_ptr<std::mutex> mutex_;  // over what follows; held apart so the flush can move
    std::unique_ptr<Starter> starter_;  // made at the first file
    std::vector<std::pair<std::size_t, std::filesystem::path>> files_;  // with their order
    std::vector<std::pair<std::filesystem::path, mode_t>> late_modes_;
    std::vector<std::filesystem::path> folders_;
    std::unordered_set<std::string> known_folders_;
};

// Starts write-back of the bytes [offset, offset + count) of a file still
// being written (count 0: to its end), so that little is left to wait for at
// its end. Only a start: a file system that cannot (or a full queue) leaves
// the work to the final flush, which reports any error.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t count,
                      const FileSystemCalls& calls = system_calls());

// The write-back of a large file written front to back, started every STEP
// bytes while it is written: the disk works beside the writer, and when the
// file ends little is left dirty (the rest is the flush's to start).
class WriteBackSteps {
public:
    static constexpr std::uint64_t STEP = 32u << 20;

    // `fd` is open on the file; bytes before `start` were there already.
    explicit WriteBackSteps(int fd, std::uint64_t start = 0) : fd_(fd), written_(start), started_(start) {}

    // `bytes` more were written at the end.
    void wrote(std::uint64_t bytes) {
        written_ += bytes;
        if (written_ - started_ >= STEP) start_rest();
    }
    // Starts what is not started yet.
    void start_rest() {
        if (written_ > started_) start_write_back(fd_, started_, written_ - started_);
        started_ = written_;
    }

private:
    int fd_;
    std::uint64_t written_;
    std::uint64_t started_;
};

}  // namespace vdk
