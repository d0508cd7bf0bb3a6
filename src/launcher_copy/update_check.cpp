#include "self_update/update_check.hpp"

#include "common/running_executable.hpp"
#include "self_update/file_digest.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

std::optional<LauncherPlatformEntry> launcher_update_needed(const LauncherVersionManifest& manifest) {
    auto entry = launcher_platform_entry(manifest);
    if (!entry) return std::nullopt;
    const auto executable = running_executable();
    if (!executable) return std::nullopt;
    // Digest texts are compared exactly: the manifest is expected to spell
    // them in lower case, like ours.
    if (file_sha256(*executable) == entry->sha256) return std::nullopt;
    return entry;
}

}  // namespace vdk
