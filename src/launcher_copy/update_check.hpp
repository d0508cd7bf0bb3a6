#pragma once
#include <optional>

#include "version_check/manifest.hpp"

namespace vdk {

// The published launcher for this platform when the running executable's
// digest differs from it (or cannot be computed); nothing when the launcher
// is current, the platform has no entry or the executable cannot be found.
std::optional<LauncherPlatformEntry> launcher_update_needed(const LauncherVersionManifest& manifest);

}  // namespace vdk
