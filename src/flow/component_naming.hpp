#pragma once
// How a component is named to people and on disk.
#include <string>
#include <string_view>

namespace vdk {

// "Java Runtime" for "jre" and so on; an unknown id is shown as it is.
std::string display_name(std::string_view id);

// The download's file name in the temporary folder: the id plus the
// extension of the manifest's url (".tar.gz", else the text from the last
// dot when it holds no "/", else none). The archive installer reads the
// format from it.
std::string download_file_name(std::string_view id, std::string_view url);

}  // namespace vdk
