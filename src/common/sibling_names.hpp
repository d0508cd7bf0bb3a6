#pragma once
// The names of the hidden siblings the launcher writes beside a file or
// folder before renaming them into place: ".<name>.tmp-<unique>" for a file,
// ".<name>.staging-<unique>" for an unpacked folder. A later start recognises
// what an interrupted run left behind by these names alone.
#include <filesystem>
#include <string>
#include <string_view>

namespace vdk {

// ".<name>.tmp-" for `target`; a unique suffix completes it.
std::string temp_sibling_prefix(const std::filesystem::path& target);
// ".<name>.staging-" for `target`; a unique suffix completes it.
std::string staging_sibling_prefix(const std::filesystem::path& target);

// Whether `name` is one of the two kinds of sibling of any file or folder.
bool is_sibling_name(std::string_view name);
// Whether `name` is one of the two kinds of sibling of `target`.
bool is_sibling_name_of(std::string_view name, const std::filesystem::path& target);

}  // namespace vdk
