#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace vdk {

// Unpacks the gzip-compressed tar read from `fd` into `folder`, which must be
// an empty folder named by its resolved path (no links on the way). Only
// regular files, folders, symbolic and hard links are created, with their
// permission bits (0777 at most, less the umask); links may point anywhere, but nothing is
// ever written through one. The error is the reader's or the file system's text.
std::expected<void, std::string> extract_tar_gz(int fd, const std::filesystem::path& folder);

}  // namespace vdk
