#pragma once
// Installs every archive of a release with the launcher's own installer into
// a throwaway folder before anything is published: an archive the launcher
// would refuse would otherwise go out under a digest that matches it, and
// every launcher would then fail to install it.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <map>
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
    bool has_java = false;     // bin/java lies at the archive's root
    std::uint64_t unpacked_size = 0;  // the bytes of its files once unpacked
    // Symbolic links whose target lies outside the unpacked folder (an
    // absolute one, or one climbing out), as "name -> target".
    std::vector<std::string> outside_links;
};

// Installs `file` as an archive of `format` into a throwaway folder, removed
// again, with the launcher's own installer (which checks every gzip member's
// trailer). Error: the launcher's own message.
std::expected<TrialInstall, std::string> try_install(const std::filesystem::path& file, ArchiveFormat format);

struct ArchiveCheck {
    // What installs differently from the archive (symbolic links in a ZIP,
    // backslashes in ZIP names, entries skipped) or where the launcher's
    // paths would not find what the application expects: an application
    // folder without the executable the launcher starts, a runtime without
    // bin/java at its root, a backend that is no jar, links leaving the
    // component.
    std::vector<std::string> warnings;
    // Each archive component's unpacked size, by id.
    std::map<std::string, std::uint64_t> unpacked_sizes;
};

// Every archive component tried as above, of the kind the launcher's manifest
// decoder gives its type and url. Error: the first the launcher would refuse
// (or that names no kind).
std::expected<ArchiveCheck, std::string> check_component_archives(const ReleaseRequest& request);

}  // namespace vdk::release
