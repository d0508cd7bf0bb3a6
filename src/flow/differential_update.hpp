#pragma once
// Updates an installed ZIP component by fetching only the entries that
// changed, by HTTP ranges of the very file a full update would download,
// guided by the component's index. Any failure leaves the installation as
// it was, and the caller downloads the component whole.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "common/file_system_calls.hpp"
#include "config/local_state.hpp"
#include "downloader/http_client.hpp"
#include "flow/batch_progress.hpp"
#include "flow/component_naming.hpp"
#include "incremental/zip_index.hpp"
#include "status/status.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// Whether this way is open at all: an archive component whose url names a
// ZIP, with an index in the manifest, recorded in the state and present as
// a folder.
bool differential_update_possible(const ComponentUpdate& component, const LocalState& state);

// Past either bound the ranges cost more than one whole download: when most
// entries changed (or the kind of archive did), every request adds a round
// trip and the bytes come to the whole file's anyway.
inline constexpr std::uint64_t RANGES_SHARE_PERCENT = 75;
inline constexpr std::size_t RANGES_REQUEST_LIMIT = 128;

// Why the planned ranges (`bytes` in `requests`) of a file of `size` bytes
// are not worth fetching: more than RANGES_SHARE_PERCENT of the file, or
// more than RANGES_REQUEST_LIMIT requests. Nothing when they are.
std::optional<std::string> whole_download_cheaper(std::uint64_t bytes, std::size_t requests, std::uint64_t size);

// Fetches what `index` (the component's, already fetched and checked)
// says changed into `files.parts`, checks and installs through `calls`.
// Success: the folder now holds exactly the new archive's content, and
// `progress.total` counts the component by the bytes planned instead of its
// size. Error: the reason this way was left (whole_download_cheaper's among
// them, before any range of the entries is asked for); nothing is changed then.
asio::awaitable<std::expected<void, std::string>> update_differentially(HttpClient& client, asio::thread_pool& pool,
                                                                        const ComponentUpdate& component,
                                                                        ZipIndex index, BatchProgress& progress,
                                                                        const ComponentTempFiles& files,
                                                                        const FileSystemCalls& calls);

}  // namespace vdk
