#pragma once
// How a component is named to people and on disk.
#include <string>
#include <string_view>

#include "version_check/manifest.hpp"

namespace vdk {

// "Java Runtime" for "jre" and so on; an unknown id is shown as it is.
std::string display_name(std::string_view id);

// The download's file name in the temporary folder: the id plus, for an
// archive, its kind's extension (".zip", ".tar.gz"), which the installer
// reads the format from; for a file, the extension of the manifest's url
// (the text from the last dot when it holds no "/", else none).
std::string download_file_name(const ComponentManifest& component);

}  // namespace vdk
