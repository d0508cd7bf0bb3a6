/*
 * One mutex guards a descriptor, two byte counts and an end state, through which a writing thread
 * passes a growing file to a reading one. The writer calls opened first, then wrote as bytes land,
 * and finishes with complete or abandon. The reader sleeps until consumed_ is below readable_ or
 * the state leaves Open. The first end state set by the writer's calls stands, though a failed
 * read can still turn Complete into Broken.
 */
#include "common/arriving_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/read_all.hpp"
#include "common/text.hpp"

namespace vdk {

void ArrivingFile::opened(int fd, std::uint64_t kept) {
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    {
        const std::lock_guard lock(mutex_);
        if (end_ != End::Open) return;
        const bool same = fd_ && known && info.st_dev == device_ && info.st_ino == inode_;
        // With 100 bytes consumed, reopening the same file with 80 kept breaks the reading, while
        // 100 kept lets it go on. With nothing consumed yet, even a different file is accepted.
        if (!known || (consumed_ > 0 && (!same || kept < consumed_))) {
            end_ = End::Broken;
        } else if (!same) {
            fd_.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (!fd_) {
                end_ = End::Broken;
            } else {
                device_ = info.st_dev;
                inode_ = info.st_ino;
            }
        }
        // This can lower the mark: bytes past kept must be reported by wrote again before the
        // reader gets them.
        readable_ = kept;
    }
    changed_.notify_all();
}

void ArrivingFile::wrote(std::uint64_t size) {
    {
        const std::lock_guard lock(mutex_);
        readable_ = std::max(readable_, size);
    }
    changed_.notify_all();
}

void ArrivingFile::complete() {
    {
        const std::lock_guard lock(mutex_);
        struct stat info {};
        if (end_ != End::Open) return;
        if (!fd_ || ::fstat(fd_.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < consumed_) {
            end_ = End::Broken;
        } else {
            readable_ = static_cast<std::uint64_t>(info.st_size);
            end_ = End::Complete;
        }
    }
    changed_.notify_all();
}

void ArrivingFile::abandon() {
    {
        const std::lock_guard lock(mutex_);
        if (end_ == End::Open) end_ = End::Abandoned;
    }
    changed_.notify_all();
}

void ArrivingFile::break_off() {
    // Takes no lock itself: read calls it with the mutex already held.
    end_ = End::Broken;
    changed_.notify_all();
}

std::expected<std::size_t, std::string> ArrivingFile::read(std::span<unsigned char> into) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (fd_ && consumed_ < readable_) || end_ != End::Open; });
    // Tested before the byte counts, so unread bytes of an abandoned file are not handed out.
    if (end_ == End::Abandoned) return std::unexpected(std::string("the download did not complete"));
    if (end_ == End::Broken) return std::unexpected(std::string("the download started over"));
    if (consumed_ >= readable_) return 0;  // complete, and all of it read
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), readable_ - consumed_));
    // Under the lock: the writer never swaps the descriptor during a read.
    auto got = read_all_at(fd_.get(), into.data(), want, consumed_);
    if (!got) {
        break_off();
        return std::unexpected(os_error_text(got.error()));
    }
    if (*got < want) {
        // Shorter than the writer said: the file was cut under the reader.
        break_off();
        return std::unexpected(std::string("the download started over"));
    }
    consumed_ += *got;
    return *got;
}

}  // namespace vdk
