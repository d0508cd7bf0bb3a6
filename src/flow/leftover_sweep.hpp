#pragma once
// Clearing away what interrupted launchers left behind (installer/leftovers.hpp),
// on the blocking pool, with a log line for each thing removed. Only for the
// launcher that holds the install lock.
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "version_check/manifest.hpp"

namespace vdk {

// The install root, the launcher's own file in ~/.local/bin and the desktop
// entry and icon: before anything of this start is written there.
asio::awaitable<void> sweep_start_leftovers(asio::thread_pool& pool);

// Beside every usable component destination of this platform in `manifest`.
asio::awaitable<void> sweep_component_leftovers(asio::thread_pool& pool, const VersionManifest& manifest);

}  // namespace vdk
