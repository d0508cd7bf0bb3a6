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

// Whether the release manifest's signature vouches for its sizes. Only then
// does a component's `size` (when not 0) bound the bytes its download may
// take; otherwise the size weights the progress bar and nothing else, and an
// endless body is bounded by the disk and the stall limit.
enum class ManifestSizes { Unsigned, Signed };

// Downloads (or takes the verified download an earlier start kept),
// installs, records (saving the state after each) and cleans up every
// component in order. The first failure ends the batch with the run's
// error text; components finished before it stay recorded. `calls` are
// those through which full downloads are put in place and recorded.
asio::awaitable<std::expected<void, std::string>> update_components(
    SharedStatus status, HttpClient& client, asio::thread_pool& pool,
    const std::vector<ComponentUpdate>& pending, LocalState& state,
    std::filesystem::path state_file, ManifestSizes sizes, const FileSystemCalls& calls = system_calls());

}  // namespace vdk
