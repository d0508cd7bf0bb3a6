#pragma once
// File system calls that fail on purpose: each Fault makes the nth call of
// one kind fail with an errno, as a full disk, another file system or a
// kernel without an exchange would; every other call is the real one. A test
// owns its object and hands it to the function under test, so nothing leaks
// into other tests. The counters are locked: an installer may call from
// another thread than the test's.
#include <cerrno>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "common/file_system_calls.hpp"

namespace vdk::test {

enum class Call { Write, Fsync, Fdatasync, SyncFileRange, Rename, Renameat2, Count };

struct Fault {
    Call call;
    int error;    // the errno the call fails with
    int nth = 1;  // which call of that kind fails, counting from 1; 0: every one
};

class FaultyCalls final : public FileSystemCalls {
public:
    explicit FaultyCalls(std::vector<Fault> faults) : faults_(std::move(faults)) {}

    ssize_t write(int fd, const void* data, std::size_t size) const override {
        if (fails(Call::Write)) return -1;
        return FileSystemCalls::write(fd, data, size);
    }
    int fsync(int fd) const override { return fails(Call::Fsync) ? -1 : FileSystemCalls::fsync(fd); }
    int fdatasync(int fd) const override { return fails(Call::Fdatasync) ? -1 : FileSystemCalls::fdatasync(fd); }
    int sync_file_range(int fd, std::int64_t offset, std::int64_t count, unsigned flags) const override {
        if (fails(Call::SyncFileRange)) return -1;
        return FileSystemCalls::sync_file_range(fd, offset, count, flags);
    }
    int rename(const char* from, const char* to) const override {
        return fails(Call::Rename) ? -1 : FileSystemCalls::rename(from, to);
    }
    int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) const override {
        if (fails(Call::Renameat2)) return -1;
        return FileSystemCalls::renameat2(from_dir, from, to_dir, to, flags);
    }

    // How many failures were handed out: a test checks its faults were met,
    // so it cannot pass because the code took another way.
    int injected() const {
        const std::lock_guard lock(mutex_);
        return injected_;
    }

private:
    bool fails(Call call) const {
        const std::lock_guard lock(mutex_);
        const int nth = ++seen_[static_cast<std::size_t>(call)];
        for (const Fault& fault : faults_) {
            if (fault.call == call && (fault.nth == 0 || fault.nth == nth)) {
                ++injected_;
                errno = fault.error;
                return true;
            }
        }
        return false;
    }

    std::vector<Fault> faults_;
    mutable std::mutex mutex_;
    mutable int seen_[static_cast<std::size_t>(Call::Count)] = {};
    mutable int injected_ = 0;
};

// Fails the nth call of any kind (counting from 1, across threads) with
// `error`, every other call being the real one; nth 0 fails none, so a run
// without faults counts the calls a sweep then fails one by one.
class NthCallFails final : public FileSystemCalls {
public:
    NthCallFails(int nth, int error) : nth_(nth), error_(error) {}

    ssize_t write(int fd, const void* data, std::size_t size) const override {
        return fails() ? -1 : FileSystemCalls::write(fd, data, size);
    }
    int fsync(int fd) const override { return fails() ? -1 : FileSystemCalls::fsync(fd); }
    int fdatasync(int fd) const override { return fails() ? -1 : FileSystemCalls::fdatasync(fd); }
    int sync_file_range(int fd, std::int64_t offset, std::int64_t count, unsigned flags) const override {
        return fails() ? -1 : FileSystemCalls::sync_file_range(fd, offset, count, flags);
    }
    int rename(const char* from, const char* to) const override {
        return fails() ? -1 : FileSystemCalls::rename(from, to);
    }
    int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) const override {
        return fails() ? -1 : FileSystemCalls::renameat2(from_dir, from, to_dir, to, flags);
    }

    int calls() const {
        const std::lock_guard lock(mutex_);
        return seen_;
    }
    bool failed() const { return calls() >= nth_ && nth_ > 0; }

private:
    bool fails() const {
        const std::lock_guard lock(mutex_);
        if (++seen_ != nth_) return false;
        errno = error_;
        return true;
    }

    int nth_;
    int error_;
    mutable std::mutex mutex_;
    mutable int seen_ = 0;
};

// A result's error, empty for success: one comparison checks both ways.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string() : result.error();
}

}  // namespace vdk::test
