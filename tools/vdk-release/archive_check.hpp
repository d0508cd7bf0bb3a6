#pragma once
// Reads every archive of a release completely, with the launcher's own
// readers, before anything is published: a damaged archive would otherwise go
// out under a digest that matches it, and every launcher would then fail to
// install it.
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/archive_format.hpp"
#include "tools/vdk-release/release_manifest.hpp"

namespace vdk::release {

// Reads `file` as an archive of `format`: a ZIP with every entry decoded and
// its CRC-32 checked, a
// tar.gz to the end of its compressed stream with every gzip member's check
// value verified. Returns the paths of the entries that are not folders,
// cleaned as the installer cleans them; the error is the reader's text.
std::expected<std::set<std::filesystem::path>, std::string> read_whole_archive(const std::filesystem::path& file,
                                                                               ArchiveFormat format);

// Every archive component read as above, of the kind the launcher's manifest
// decoder gives its type and url. Error: the first that is damaged (or that
// names no kind). Result: warnings about what installs
// but cannot work, such as an application folder without the executable the
// launcher starts.
std::expected<std::vector<std::string>, std::string> check_component_archives(const ReleaseRequest& request);

}  // namespace vdk::release
