/*
 * Tells folder names by their last character, so an empty name is none.
 */
#include "zip/folder_name.hpp"

namespace vdk {

bool is_zip_folder_name(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

}  // namespace vdk
