#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace vdk {

// Unpacks the ZIP archive into `folder` (an empty folder that holds no links):
// entries in central-directory order, names cleaned to stay inside, symbolic
// links written as ordinary files holding the link text, recorded Unix or
// MS-DOS modes applied (0777 at most, less the umask). The error is a complete
// message that names the entry.
std::expected<void, std::string> extract_zip(const std::filesystem::path& archive,
                                             const std::filesystem::path& folder);

}  // namespace vdk
