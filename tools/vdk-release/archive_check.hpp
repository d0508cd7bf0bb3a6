#pragma once
// Installs every archive of a release with the launcher's own installer into
// a throwaway folder before anything is published: an archive the launcher
// would refuse would otherwise go out under a digest that matches it, and
// every launcher would then fail to install it.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/archive_notes.hpp"
#include "tools/vdk-release/release_manifest.hpp"

namespace vdk::release {

// What a trial installation of one archive showed.
struct TrialInstall {
    ArchiveNotes notes;
    bool has_program = false;  // the application executable lies at the archive's root
};

// Installs `file` as the archive kind that `url` names (the launcher goes by
// the url's ending) into a throwaway folder, removed again, and for a tar.gz
// also checks every gzip member's check value, which the launcher's reader
// does not. Error: the launcher's own message, or the gzip finding.
std::expected<TrialInstall, std::string> try_install(const std::filesystem::path& file, const std::string& url);

// Every "archive" component tried as above. Error: the first the launcher
// would refuse (or whose url names no archive kind). Result: warnings about
// what installs differently from the archive (symbolic links in a ZIP,
// backslashes in ZIP names, entries skipped) or cannot work, such as an
// application folder without the executable the launcher starts.
std::expected<std::vector<std::string>, std::string> check_component_archives(const ReleaseRequest& request);

}  // namespace vdk::release
