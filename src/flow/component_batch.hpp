#pragma once
// Brings the selected components into the install root, one after another.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "common/file_system_calls.hpp"
#include "config/local_state.hpp"
#include "downloader/http_client.hpp"
#include "status/status.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// Downloads (or takes the verified download an earlier start kept),
// installs, records (saving the state after each) and cleans up every
// component in order. The first failure ends the batch with the run's
// error text; components finished before it stay recorded. `calls` are
// those through which full downloads are put in place and recorded.
asio::awaitable<std::expected<void, std::string>> update_components(
    SharedStatus status, HttpClient& client, asio::thread_pool& pool,
    const std::vector<ComponentUpdate>& pending, LocalState& state,
    std::filesystem::path state_file, const FileSystemCalls& calls = system_calls());

}  // namespace vdk
