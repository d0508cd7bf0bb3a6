#pragma once
// Folders made and opened one step at a time relative to an open folder, so
// a path of any length below it works (an absolute path past 4 KiB is
// refused by the kernel as "File name too long") and no step is a link.
#include <expected>
#include <filesystem>

#include "common/unique_fd.hpp"

namespace vdk {

// The folder `relative` (a cleaned relative path, empty for `base` itself)
// below the open folder `base`, each missing step made with 0777 less the
// umask. Error: the errno of the step that failed (ENOTDIR where a file or
// a link stands).
std::expected<UniqueFd, int> make_folders_below(int base, const std::filesystem::path& relative);

}  // namespace vdk
