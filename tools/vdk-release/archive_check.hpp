#pragma once
// Installs every archive of a release with the launcher's own installer into
// a throwaway folder before anything is published: an archive the launcher
// would refuse would otherwise go out under a digest that matches it, and
// every launcher would then fail to install it.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/archive_format.hpp"
#include "installer/archive_notes.hpp"
#include "tools/vdk-release/release_manifest.hpp"

namespace vdk::release {

// What a trial installation of one archive showed.
struct TrialInstall {
    ArchiveNotes notes;
    bool has_program = false;  // the application executable lies at the archive's root
};

// Installs `file` as an archive of `format` into a throwaway folder, removed again, and for a tar.gz
// also checks every gzip member's check value, which the launcher's reader
// does not. Error: the launcher's own message, or the gzip finding.
std::expected<TrialInstall, std::string> try_install(const std::filesystem::path& file, ArchiveFormat format);

// Every archive component tried as above, of the kind the launcher's manifest
// decoder gives its type and url. Error: the first the launcher would refuse
// (or that names no kind). Result: warnings about
// what installs differently from the archive (symbolic links in a ZIP,
// backslashes in ZIP names, entries skipped) or cannot work, such as an
// application folder without the executable the launcher starts.
std::expected<std::vector<std::string>, std::string> check_component_archives(const ReleaseRequest& request);

}  // namespace vdk::release
