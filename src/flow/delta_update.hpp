#pragma once
// Updates an installed component from a delta the manifest offers from the
// recorded release: one small file of patches and new files, applied to the
// installed files. Any failure leaves the installation as it was, and the
// caller tries the next way.
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "common/file_system_calls.hpp"
#include "config/local_state.hpp"
#include "downloader/http_client.hpp"
#include "flow/component_naming.hpp"
#include "flow/differential_update.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// The delta from the recorded release, when the component offers one and is
// present as a folder (an archive of a known format) or as a file.
std::optional<ComponentDeltaReference> delta_from_installed(const ComponentUpdate& component,
                                                            const LocalState& state);

// Downloads the delta to `files.delta` (resumable, its size and digest
// checked), builds the new release from it and the installed one and swaps
// it in through `calls`. Success: `progress` counts the component by the
// delta's size. Error: why this way was left.
asio::awaitable<std::expected<void, std::string>> update_by_delta(HttpClient& client, asio::thread_pool& pool,
                                                                  const ComponentUpdate& component,
                                                                  const ComponentDeltaReference& delta,
                                                                  BatchProgress& progress,
                                                                  const ComponentTempFiles& files,
                                                                  const FileSystemCalls& calls);

}  // namespace vdk
