#include "common/disk_flush.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/disk_sync.hpp"
#include "common/ordered_work.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// Flushes in flight at once. Each flush of a small file waits for a write of
// its inode and for the disk's cache; arriving together, they are served
// together. Measured on /usr/share/doc (5,456 files): 16 threads wait 108 ms
// in all, 32 wait 86 ms, 64 wait 67 ms. The threads sleep in the kernel and
// live only for the wait.
constexpr std::size_t WAITING_THREADS = 64;

// A path as the flush opens it: relative to the root's descriptor when it
// lies below the root ("." for the root itself), else as it is.
struct RootedPath {
    int at;
    fs::path path;
};

RootedPath rooted(int root_fd, const fs::path& root, const fs::path& path) {
    if (root_fd < 0) return {AT_FDCWD, path};
    const fs::path below = path.lexically_relative(root);
    if (below.empty() || *below.begin() == "..") return {AT_FDCWD, path};
    return {root_fd, below};
}

}  // namespace

void start_write_back(int fd, std::uint64_t offset, std::uint64_t count, const FileSystemCalls& calls) {
    calls.sync_file_range(fd, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count),
                          SYNC_FILE_RANGE_WRITE);
}

// Opens each complete file in turn and starts its write-back. It takes the
// files in batches, gathered for PAUSE after the first: waking it for every
// small file would cost the unpacking thread a system call and a switch per
// file (on /usr/share/doc as a ZIP, 457 ms against 411 ms for the whole
// install).
class DiskFlush::Starter {
public:
    static constexpr std::chrono::milliseconds PAUSE{2};

    Starter(const FileSystemCalls& calls, int root_fd, fs::path root)
        : calls_(calls), root_fd_(root_fd), root_(std::move(root)), thread_([this] { run(); }) {}
    // Dropped unwaited, the files are about to be removed: no write-back for them.
    ~Starter() {
        {
            const std::lock_guard lock(mutex_);
            queue_.clear();
        }
        finish();
    }

    void add(fs::path file) {
        bool wake = false;
        {
            const std::lock_guard lock(mutex_);
            wake = queue_.empty();
            queue_.push_back(std::move(file));
        }
        if (wake) changed_.notify_one();
    }

    // Returns once every file handed over has had its start.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            // The first file of a batch woke us: let the others gather.
            changed_.wait_for(lock, PAUSE, [this] { return done_; });
            std::deque<fs::path> batch;
            batch.swap(queue_);
            lock.unlock();
            for (const fs::path& file : batch) {
                const RootedPath at = rooted(root_fd_, root_, file);
                const UniqueFd fd(::openat(at.at, at.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (fd) start_write_back(fd.get(), 0, 0, calls_);
            }
            lock.lock();
        }
    }

    const FileSystemCalls& calls_;
    int root_fd_;  // the flush's, which outlives this (and keeps its number when moved)
    fs::path root_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<fs::path> queue_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once everything else exists
};

DiskFlush::DiskFlush(fs::path root, const FileSystemCalls& calls)
    : root_(std::move(root)),
      root_fd_(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
      calls_(&calls),
      mutex_(std::make_unique<std::mutex>()) {
    known_folders_.insert(root_.native());
    folders_.push_back(root_);
}

DiskFlush::DiskFlush(DiskFlush&&) noexcept = default;
DiskFlush& DiskFlush::operator=(DiskFlush&&) noexcept = default;
DiskFlush::~DiskFlush() = default;

void DiskFlush::file_written(const fs::path& file, std::optional<std::size_t> order) {
    const std::lock_guard lock(*mutex_);
    if (!starter_) starter_ = std::make_unique<Starter>(*calls_, root_fd_.get(), root_);
    starter_->add(file);
    files_.emplace_back(order.value_or(files_.size()), file);
    add_folders_of(file);
}

void DiskFlush::mode_after_wait(const fs::path& entry, mode_t mode) {
    const std::lock_guard lock(*mutex_);
    late_modes_.emplace_back(entry, mode);
}

void DiskFlush::folder_written(const fs::path& folder) {
    const std::lock_guard lock(*mutex_);
    if (!known_folders_.insert(folder.native()).second) return;
    folders_.push_back(folder);
    add_folders_of(folder);
}

void DiskFlush::entry_written(const fs::path& entry) {
    const std::lock_guard lock(*mutex_);
    add_folders_of(entry);
}

void DiskFlush::add_folders_of(const fs::path& entry) {
    // Up the chain until a folder already known: the root always is.
    for (fs::path folder = entry.parent_path(); !folder.empty() && folder.native().size() >= root_.native().size();
         folder = folder.parent_path()) {
        if (!known_folders_.insert(folder.native()).second) return;
        folders_.push_back(folder);
        if (folder == folder.parent_path()) return;
    }
}

std::string DiskFlush::failure(const fs::path& path, int error) const {
    const fs::path below = path.lexically_relative(root_);
    const bool inside = !below.empty() && below != "." && *below.begin() != "..";
    return display(inside ? below : path) + ": " + os_error_text(error);
}

namespace {

// Syncs every path, WAITING_THREADS at a time in the list's order; the first
// failure in that order, with its errno, or nothing.
std::optional<std::pair<std::size_t, int>> sync_all(const std::vector<fs::path>& paths, SyncWhat what,
                                                    const FileSystemCalls& calls, int root_fd, const fs::path& root) {
    // Each index is written by the one thread that syncs it, and read after all have ended.
    std::vector<int> errors(paths.size(), 0);
    const auto sync_one = [&](std::size_t i) -> std::optional<std::size_t> {
        const RootedPath at = rooted(root_fd, root, paths[i]);
        auto synced = sync_path_at(at.at, at.path, what, calls);
        // A file a later entry replaced by a link, or removed, is not ours to wait for.
        if (synced || (what == SyncWhat::FileData && (synced.error() == ENOENT || synced.error() == ELOOP))) {
            return std::nullopt;
        }
        errors[i] = synced.error();
        return i;
    };
    const auto failed = run_concurrently(paths.size(), WAITING_THREADS, sync_one);
    if (!failed) return std::nullopt;
    return std::pair{*failed, errors[*failed]};
}

// Sets a mode that would have kept the waits out, and waits for it.
std::optional<int> set_late_mode(const RootedPath& entry, mode_t mode, const FileSystemCalls& calls) {
    const UniqueFd fd(::openat(entry.at, entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fchmod(fd.get(), mode) != 0 || calls.fsync(fd.get()) != 0) return errno;
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> DiskFlush::wait() {
    if (starter_) starter_->finish();
    std::ranges::stable_sort(files_, {}, &std::pair<std::size_t, fs::path>::first);
    std::vector<fs::path> files;
    files.reserve(files_.size());
    for (const auto& [order, file] : files_) files.push_back(file);
    if (const auto failed = sync_all(files, SyncWhat::FileData, *calls_, root_fd_.get(), root_)) {
        return std::unexpected(failure(files[failed->first], failed->second));
    }
    if (const auto failed = sync_all(folders_, SyncWhat::Folder, *calls_, root_fd_.get(), root_)) {
        return std::unexpected(failure(folders_[failed->first], failed->second));
    }
    // Deepest first: a folder closed to its owner is closed last.
    std::ranges::sort(late_modes_, std::ranges::greater{}, &std::pair<fs::path, mode_t>::first);
    for (const auto& [entry, mode] : late_modes_) {
        const auto error = set_late_mode(rooted(root_fd_.get(), root_, entry), mode, *calls_);
        if (error) return std::unexpected(failure(entry, *error));
    }
    return {};
}

}  // namespace vdk
