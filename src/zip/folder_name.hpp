#pragma once
// How a ZIP names a folder, shared by the reader and everything that walks
// an archive's entries by name.
#include <string_view>

namespace vdk {

// Whether a ZIP name denotes a folder: it ends with "/" or a backslash.
bool is_zip_folder_name(std::string_view name);

}  // namespace vdk
