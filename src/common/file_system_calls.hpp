#pragma once
// The few system calls through which files and folders are replaced on the
// disk. Code that replaces something takes a `const FileSystemCalls&` that
// defaults to system_calls(); a test passes its own object to the one call it
// makes, so that one write can meet a full disk, a rename another file
// system or an old kernel without an exchange, and nothing is shared with any
// other test. Each member behaves as the call it is named after: -1 (with
// errno set) on failure. The base class makes the real calls, so a test
// overrides only the ones it breaks.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vdk {

class FileSystemCalls {
public:
    FileSystemCalls() = default;
    FileSystemCalls(const FileSystemCalls&) = delete;
    FileSystemCalls& operator=(const FileSystemCalls&) = delete;
    virtual ~FileSystemCalls() = default;

    virtual ssize_t write(int fd, const void* data, std::size_t size) const;
    virtual int fsync(int fd) const;
    virtual int fdatasync(int fd) const;
    virtual int sync_file_range(int fd, std::int64_t offset, std::int64_t count, unsigned flags) const;
    virtual int rename(const char* from, const char* to) const;
    virtual int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) const;
};

// The real calls; the object holds no state.
const FileSystemCalls& system_calls();

}  // namespace vdk
