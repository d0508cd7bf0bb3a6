#pragma once
// A component's path comes from the release manifest and its parent folders
// may hold links that an earlier component brought along (a runtime may carry
// `java -> /etc`). Before anything is written, the path is resolved through
// those links and must still lie inside the install root.
#include <expected>
#include <filesystem>
#include <string>

namespace vdk {

// The path with its parent folder resolved through every symbolic link (the
// last component is kept as named), or the reason it is refused: it names no
// entry of its own, or its parent lies outside `root`.
std::expected<std::filesystem::path, std::string> resolve_inside_root(
    const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vdk
