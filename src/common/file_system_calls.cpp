#include "common/file_system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace vdk {

// The leading :: picks the C function; without it the member would call itself.
ssize_t FileSystemCalls::write(int fd, const void* data, std::size_t size) const { return ::write(fd, data, size); }

int FileSystemCalls::fsync(int fd) const { return ::fsync(fd); }

int FileSystemCalls::fdatasync(int fd) const { return ::fdatasync(fd); }

int FileSystemCalls::sync_file_range(int fd, std::int64_t offset, std::int64_t count, unsigned flags) const {
    return ::sync_file_range(fd, offset, count, flags);
}

int FileSystemCalls::rename(const char* from, const char* to) const { return ::rename(from, to); }

int FileSystemCalls::renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) const {
    return ::renameat2(from_dir, from, to_dir, to, flags);
}

const FileSystemCalls& system_calls() {
    static const FileSystemCalls calls;
    return calls;
}

}  // namespace vdk
