#pragma once
// How a component is named to people and on disk.
#include <filesystem>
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

// The run's error when a component cannot be downloaded:
// "Failed to download <display name>: <cause>".
std::string download_failure(std::string_view id, const std::string& cause);

// The download's file name in the temporary folder: the id and the
// extension of the manifest's `url` as written: ".tar.gz" when the url ends
// so, else the text from its last "." when that holds no "/" (".tgz" and
// ".ZIP" kept as they are), else none. Nothing is read back from it: an
// archive's kind travels to the installer as a value.
std::string download_file_name(const ComponentManifest& component);

// Everything a component keeps in the temporary folder, all named here from
// the download's name.
struct ComponentTempFiles {
    std::filesystem::path download;    // the whole download
    std::filesystem::path delta;       // a delta's download: the download's name + ".delta"
    std::filesystem::path parts;       // the differential way's fetched ranges: + ".parts"
    std::filesystem::path delta_tree;  // a file component's new tree, built by delta: + ".delta-tree"
};
ComponentTempFiles temp_files_of(const ComponentManifest& component);

}  // namespace vdk
