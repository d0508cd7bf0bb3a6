#include "launcher_copy/update_check.hpp"

#include "common/sha256.hpp"
#include "launcher_copy/running_executable.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

std::optional<LauncherPlatformEntry> launcher_update_needed(const LauncherVersionManifest& manifest) {
    auto entry = launcher_platform_entry(manifest);
    if (!entry) return std::nullopt;
    const auto executable = running_executable();
    if (!executable) return std::nullopt;
    // Digest texts are compared exactly: the manifest is expected to spell
    // them in lower case, like ours.
    if (const auto own = sha256_of_file(*executable); own && *own == entry->sha256) return std::nullopt;
    return entry;
}

}  // namespace vdk
