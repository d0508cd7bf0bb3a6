#include "common/disk_flush.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "common/disk_sync.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

namespace fs = std::filesystem;

DiskFlush::DiskFlush(fs::path root, const FileSystemCalls& calls) : root_(std::move(root)), calls_(&calls) {
    known_folders_.insert(root_.native());
    folders_.push_back(root_);
}

void DiskFlush::start_write_back(int fd, std::uint64_t offset, std::uint64_t count) const {
    // Only a start: a file system that cannot do it (or a full queue) leaves
    // the work to the wait, which reports any error the write-back met.
    calls_->sync_file_range(fd, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count),
                            SYNC_FILE_RANGE_WRITE);
}

void DiskFlush::file_written(int fd, const fs::path& file) {
    start_write_back(fd, 0, 0);
    files_.push_back(file);
    add_folders_of(file);
}

void DiskFlush::file_written(const fs::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd) start_write_back(fd.get(), 0, 0);
    files_.push_back(file);
    add_folders_of(file);
}

void DiskFlush::folder_written(const fs::path& folder) {
    if (!known_folders_.insert(folder.native()).second) return;
    folders_.push_back(folder);
    add_folders_of(folder);
}

void DiskFlush::entry_written(const fs::path& entry) { add_folders_of(entry); }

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

std::expected<void, std::string> DiskFlush::wait() {
    for (const fs::path& file : files_) {
        auto synced = sync_path(file, SyncWhat::FileData, *calls_);
        if (!synced && synced.error() != ENOENT && synced.error() != ELOOP) {
            return std::unexpected(failure(file, synced.error()));
        }
    }
    for (const fs::path& folder : folders_) {
        if (auto synced = sync_path(folder, SyncWhat::Folder, *calls_); !synced) {
            return std::unexpected(failure(folder, synced.error()));
        }
    }
    return {};
}

}  // namespace vdk
