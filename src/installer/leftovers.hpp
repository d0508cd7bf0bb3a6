#pragma once
// What an interrupted launcher left behind: the hidden siblings it writes
// before renaming them into place (sibling_names.hpp), a temporary file or a
// staging folder. Only the launcher that holds the install lock may call
// these: while it holds it no other launcher is at work, so every such
// sibling is dead, whatever process wrote it.
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace vdk {

// Removes every entry directly in `folder` whose name `matches`: a file, or
// a folder with everything in it; links are removed, never followed.
std::vector<std::filesystem::path> remove_entries_in(const std::filesystem::path& folder,
                                                     const std::function<bool(std::string_view)>& matches);

// Removes every sibling directly in `folder`, whichever file or folder it
// was made for: for the folders the launcher alone writes into.
std::vector<std::filesystem::path> remove_leftovers_in(const std::filesystem::path& folder);

// Removes only the siblings made for `target`: for folders shared with
// other programs (~/.local/bin) or with a component's own files.
std::vector<std::filesystem::path> remove_leftovers_beside(const std::filesystem::path& target);

}  // namespace vdk
