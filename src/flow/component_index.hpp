#pragma once
// The index a ZIP component's manifest entry names: what the archive holds,
// entry by entry, vouched for by the manifest's size and digest.
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "downloader/http_client.hpp"
#include "incremental/zip_index.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// An archive component whose url names a ZIP and whose entry gives an index.
bool has_zip_index(const ComponentUpdate& component);

// Fetches the component's index and checks its size and digest against the
// manifest before a byte of it is parsed. Error: why it cannot be used.
asio::awaitable<std::expected<ZipIndex, std::string>> fetch_component_index(HttpClient& client,
                                                                            const ComponentIndexReference& reference);

}  // namespace vdk
