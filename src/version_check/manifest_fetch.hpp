#pragma once
// One manifest request: the whole body in memory, within a fixed limit.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "downloader/http_client.hpp"

namespace vdk {

// A manifest is a few kilobytes; anything this large is refused instead of
// being read into memory without bound.
inline constexpr std::size_t MANIFEST_BODY_LIMIT = 16 * 1024 * 1024;

// The body of `url`, named `document` in the error texts ("Failed to fetch
// <document>: ", "<document> returned HTTP ", "Failed to parse <document>: ").
asio::awaitable<std::expected<std::string, std::string>> fetch_manifest_body(HttpClient& client,
                                                                             std::string url,
                                                                             std::string_view document);

}  // namespace vdk
