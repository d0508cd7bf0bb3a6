#pragma once
// An exclusive lock on one file (flock), held while the object lives and only
// by this process: the descriptor is close-on-exec, so neither the started
// application nor a re-exec'd launcher inherits it. An exec that succeeds
// therefore releases the lock at that moment; one that fails keeps it.
#include <expected>
#include <filesystem>
#include <string>

#include "common/unique_fd.hpp"

namespace vdk {

class FileLock {
public:
    // Opens the lock file, creating it when missing (read-only when it cannot
    // be written, which is enough to lock it); does not lock yet. A link, a
    // FIFO or a device at the name is replaced by a new regular file (see
    // own_file.hpp), so two launchers always meet on the same file; a folder
    // there is refused. Error: the OS cause text.
    static std::expected<FileLock, std::string> open(const std::filesystem::path& file);

    // Takes the lock without waiting: true once it is held, false while
    // another holder has it. Error: the OS cause text (ENOLCK, say).
    std::expected<bool, std::string> try_lock();

private:
    FileLock(std::filesystem::path file, UniqueFd fd) : file_(std::move(file)), fd_(std::move(fd)) {}
    bool still_named();

    std::filesystem::path file_;
    UniqueFd fd_;
};

}  // namespace vdk
