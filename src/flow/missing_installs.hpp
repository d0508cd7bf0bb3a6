#pragma once
// An installation that repairs itself: a component recorded in state.json
// whose destination has gone (the user removed `app`, a cleaner took `jre`)
// is installed again instead of counting as current for ever. Only whether
// the destination is there counts; nothing is hashed, so a start costs what
// it did.
#include <filesystem>

#include "config/local_state.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// Forgets the record of each of this platform's components in `manifest`
// whose destination under `root` is missing (for an archive: is no longer a
// folder), so the selection takes it as never installed. One WARN line each,
// naming what is missing. A destination that cannot be looked at (a folder
// without permission) counts as there: it says nothing about the component.
void forget_missing_installs(const VersionManifest& manifest, LocalState& state, const std::filesystem::path& root);

}  // namespace vdk
