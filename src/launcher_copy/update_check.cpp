#include "launcher_copy/update_check.hpp"

#include "common/sha256.hpp"
#include "launcher_copy/running_executable.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

std::optional<LauncherPlatformEntry> launcher_update_needed(const LauncherVersionManifest& manifest) {
    auto entry = launcher_platform_entry(manifest);
    if (!entry) return std::nullopt;
    // The image that runs is read through the kernel's own link to it, not
    // by its path: a second launcher started at the same moment may have put
    // its own copy at that path since (and the path then reads "... (deleted)"),
    // which is no reason to download the launcher again.
    // Digest texts are compared exactly: the manifest is expected to spell
    // them in lower case, like ours.
    if (const auto own = sha256_of_file(RUNNING_IMAGE); own && *own == entry->sha256) return std::nullopt;
    return entry;
}

}  // namespace vdk
