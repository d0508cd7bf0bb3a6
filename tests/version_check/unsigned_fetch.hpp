#pragma once
// The two manifests fetched as a launcher without release keys fetches them,
// for tests that look at the fetching and decoding alone.
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "version_check/version_check.hpp"

namespace vdk::test {

template <class Manifest>
std::expected<Manifest, std::string> manifest_only(std::expected<AcceptedManifest<Manifest>, std::string> fetched) {
    if (!fetched) return std::unexpected(std::move(fetched).error());
    return std::move(fetched->manifest);
}

inline asio::awaitable<std::expected<VersionManifest, std::string>> fetch_unsigned_version_manifest(
    HttpClient& client) {
    const ReleaseTrust unsigned_manifests;
    co_return manifest_only(co_await fetch_version_manifest(client, unsigned_manifests, std::nullopt));
}

inline asio::awaitable<std::expected<LauncherVersionManifest, std::string>> fetch_unsigned_launcher_manifest(
    HttpClient& client) {
    const ReleaseTrust unsigned_manifests;
    co_return manifest_only(co_await fetch_launcher_manifest(client, unsigned_manifests, std::nullopt));
}

}  // namespace vdk::test
