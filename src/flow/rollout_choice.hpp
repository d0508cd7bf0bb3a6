#pragma once
// The flow's side of a staged rollout: the install id made (and saved) the
// first time a candidate asks for it, the release taken, and the log line
// that says which one and why.
#include <filesystem>

#include "config/local_state.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// The release of version.json this install takes. Without a candidate the
// top-level release, logged as "Release <version>".
VersionManifest take_release(VersionManifest manifest, LocalState& state, const std::filesystem::path& state_file);

// The same for launcher-version.json; logged only when there is a candidate.
LauncherVersionManifest take_launcher_release(LauncherVersionManifest manifest, LocalState& state,
                                              const std::filesystem::path& state_file);

}  // namespace vdk
