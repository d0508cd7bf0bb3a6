#pragma once
// The launcher's own files in its own folders (downloads, the log, the lock)
// are opened relative to their folder and never through a link. Whatever
// else stands at the name (a symbolic link, a FIFO, a device, a second name
// of some other file) was not made by the launcher: it is removed and a new
// regular file takes its place, so nothing the launcher writes there can
// land in another file.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "common/unique_fd.hpp"

namespace vdk {

// `folder` opened as a place to open names in (not for reading). Error: errno.
std::expected<UniqueFd, int> open_folder(const std::filesystem::path& folder);

// Opens `name` (one path component) in the open folder `folder`. `flags` are
// the access mode and any of O_CREAT, O_TRUNC and O_APPEND; the descriptor is
// always close-on-exec and blocking. Without O_CREAT a removed file leaves
// ENOENT. A folder at the name is left alone (EISDIR). Errors are errno values.
std::expected<UniqueFd, int> open_own_file(int folder, const std::string& name, int flags,
                                           mode_t mode = 0666);

// The same for `path`, in its parent folder (the working folder when it has none).
std::expected<UniqueFd, int> open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

}  // namespace vdk
