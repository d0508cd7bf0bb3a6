#pragma once
// The files a published release names, as the launcher's decoder reads its
// manifests: what the upload plan orders and what `verify` fetches. The
// candidate's files count as much as the current release's: a share of the
// installs fetches them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_check/manifest.hpp"

namespace vdk::release {

inline constexpr std::string_view VERSION_MANIFEST_NAME = "version.json";
inline constexpr std::string_view LAUNCHER_MANIFEST_NAME = "launcher-version.json";

// One file a manifest binds by its digest and size.
struct NamedFile {
    std::string url;  // as the manifest writes it: relative to the base, or absolute
    std::string sha256;
    std::uint64_t size = 0;
    // The url carries the content's digest (or belongs to a file that does),
    // so a changed file never comes under it: caches may keep it for good.
    bool content_named = false;
    // A launcher asks it for byte ranges (a ZIP with an index, a delta).
    bool ranges = false;
};

// Payloads first (components, their indexes and deltas, launchers), each url
// once, in manifest order.
std::vector<NamedFile> named_files(const VersionManifest& release,
                                   const std::optional<LauncherVersionManifest>& launcher);

// Whether `url`'s file name carries the first 16 hex digits of `sha256` as
// vdk-release names content ("jre-0123456789abcdef.tar.gz").
bool is_content_named(std::string_view url, std::string_view sha256);

bool is_absolute_url(std::string_view url);

}  // namespace vdk::release
