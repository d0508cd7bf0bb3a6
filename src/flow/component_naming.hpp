#pragma once
// How a component is named to people and on disk.
#include <string>
#include <string_view>

#include "version_check/manifest.hpp"

namespace vdk {

// "Java Runtime" for "jre" and so on; an unknown id is shown as it is.
std::string display_name(std::string_view id);

// The status line while a component is put in place, whichever way:
// "Installing <display name>...".
std::string installing_status(std::string_view id);

// The run's error when a component cannot be put in place:
// "Failed to install <display name>: <cause>".
std::string install_failure(std::string_view id, const std::string& cause);

// The download's file name in the temporary folder: the id plus, for an
// archive, its kind's extension (".zip", ".tar.gz"), which the installer
// reads the format from; for a file, the extension of the manifest's url
// (the text from the last dot when it holds no "/", else none).
std::string download_file_name(const ComponentManifest& component);

}  // namespace vdk
