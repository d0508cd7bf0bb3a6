#pragma once
// The launcher's own upkeep before the components: install itself, then
// replace itself with the published release when it differs. Never fails the
// run; may restart the process.
#include <filesystem>

#include <asio/awaitable.hpp>

#include "config/local_state.hpp"
#include "downloader/http_client.hpp"
#include "status/status.hpp"
#include "version_check/release_trust.hpp"

namespace vdk {

asio::awaitable<void> run_maintenance(SharedStatus status, HttpClient& client, const ReleaseTrust& trust,
                                      LocalState& state, std::filesystem::path state_file);

}  // namespace vdk
