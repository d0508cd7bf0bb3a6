#pragma once
// The launcher's own upkeep before the components: install itself, then
// replace itself with the published release when it differs. Never fails the
// run; may restart the process.
#include <filesystem>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "config/local_state.hpp"
#include "downloader/http_client.hpp"
#include "flow/release_manifest_source.hpp"
#include "status/status.hpp"
#include "version_check/manifest.hpp"
#include "version_check/release_trust.hpp"

namespace vdk {

// The launcher's own download in temp, before it replaces the running one.
inline constexpr std::string_view LAUNCHER_DOWNLOAD_NAME = "launcher_update_tmp";

// What the run learnt about the launcher's own update: whether its manifest
// was read, and the published launcher still to be put in place (its
// download or the replacement failed). What temp may keep depends on it.
struct LauncherUpdateOutlook {
    bool checked = false;
    std::optional<LauncherPlatformEntry> pending;
};

// `release` tells whether the launcher manifest may be used beside the
// run's version.json (ReleaseManifestSource::admit_launcher_manifest).
asio::awaitable<LauncherUpdateOutlook> run_maintenance(SharedStatus status, HttpClient& client,
                                                       const ReleaseTrust& trust, ReleaseManifestSource& release,
                                                       LocalState& state, std::filesystem::path state_file);

}  // namespace vdk
