#pragma once
// Archive entry names come from a download: they are cleaned into relative
// paths so that no entry can name a place outside the folder it unpacks into.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vdk {

// A ZIP name as a relative path: cut at the first NUL, backslashes read as
// slashes, and only ordinary components kept (root markers, "." and ".."
// dropped). May be empty, which names the folder itself.
std::filesystem::path clean_zip_entry_name(std::string_view name);

// An entry's name as messages show it: in double quotes, cut at a NUL, with
// invalid UTF-8 replaced.
std::string quoted_name(std::string_view name);

// Whether a name has a ".." component (between slashes).
bool has_parent_component(std::string_view name);

// A tar name as a relative path with leading slashes, empty and "."
// components dropped; nullopt when the entry must be skipped (a ".."
// component, or nothing left).
std::optional<std::string> clean_tar_entry_name(std::string_view name);

}  // namespace vdk
