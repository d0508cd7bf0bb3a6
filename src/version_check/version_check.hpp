#pragma once
// Fetching the two manifests and deciding, by digest identity alone, which
// components must be downloaded.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "config/local_state.hpp"
#include "downloader/http_client.hpp"
#include "version_check/manifest.hpp"
#include "version_check/release_trust.hpp"

namespace vdk {

// A manifest that may be used, and the serial it was accepted with (only
// when `trust` is enabled).
template <class Manifest>
struct AcceptedManifest {
    Manifest manifest;
    std::optional<std::uint64_t> serial;
    // A signed version.json's "launcherSerial" (named_launcher_serial).
    std::optional<std::uint64_t> launcher_serial = std::nullopt;
};

// Errors start with "Failed to fetch version.json: ", "version.json returned HTTP "
// or "Failed to parse version.json: " (the same for "launcher-version.json").
// With `trust` enabled, the manifest also needs its signature file (the
// manifest's address + ".sig", fetched with the same client) and fresh
// signed metadata (check_signed_metadata against `highest_serial`); the
// error is then the fetch error of the ".sig" or the reason it is refused.
// A signed version.json's "launcherSerial" is read too; one of the wrong type
// refuses the manifest.
asio::awaitable<std::expected<AcceptedManifest<VersionManifest>, std::string>> fetch_version_manifest(
    HttpClient& client, const ReleaseTrust& trust, std::optional<std::uint64_t> highest_serial);
asio::awaitable<std::expected<AcceptedManifest<LauncherVersionManifest>, std::string>> fetch_launcher_manifest(
    HttpClient& client, const ReleaseTrust& trust, std::optional<std::uint64_t> highest_serial);

// The entry for this platform, if the manifest has one.
std::optional<LauncherPlatformEntry> launcher_platform_entry(const LauncherVersionManifest& manifest);

// This platform's components whose recorded digest differs from the published
// one (or that are not recorded), in manifest order. Versions play no part.
std::vector<ComponentUpdate> components_to_update(const std::optional<VersionManifest>& manifest,
                                                  const LocalState& state);

// Those of an earlier selection that `state` still does not record as
// current: the same rule, without choosing (and warning) a second time.
std::vector<ComponentUpdate> still_pending(const std::vector<ComponentUpdate>& selected, const LocalState& state);

// A manifest "url": used as is when it begins with "http", otherwise joined to
// the update base address with a "/".
std::string resolve_download_url(const std::string& url);

// Whether a component's "id" and "destination" can safely become parts of
// paths under the install root. The error names the unusable field.
std::expected<void, std::string> check_component_usable(const ComponentManifest& component);

}  // namespace vdk
