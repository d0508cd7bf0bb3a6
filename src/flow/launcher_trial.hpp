#pragma once
// A downloaded launcher is run once before it may replace the running one;
// one that does not run here is refused, and its digest recorded so later
// starts neither fetch nor try it again until the manifest names another.
#include <filesystem>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "config/local_state.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// Whether `entry` is the launcher this install refused before (logged when it is).
bool refused_before(const LauncherPlatformEntry& entry, const LocalState& state);

// Runs the self-check of the launcher downloaded to `staging`. When it fails:
// WARN "Launcher update not applied: the new launcher does not run here: ...",
// the digest recorded in state.json, the download removed, and false.
asio::awaitable<bool> new_launcher_runs_here(asio::thread_pool& pool, std::filesystem::path staging,
                                             LauncherPlatformEntry entry, LocalState& state,
                                             std::filesystem::path state_file);

}  // namespace vdk
