#include "version_check/version_check.hpp"

#include <chrono>
#include <type_traits>

#include <fmt/ranges.h>

#include "common/log.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"
#include "version_check/manifest_fetch.hpp"
#include "version_check/signed_metadata.hpp"

namespace vdk {

namespace {

constexpr std::string_view VERSION_DOCUMENT = "version.json";
constexpr std::string_view LAUNCHER_DOCUMENT = "launcher-version.json";

template <class Manifest, class Parse>
asio::awaitable<std::expected<AcceptedManifest<Manifest>, std::string>> fetch_and_accept(
    HttpClient& client, std::string url, std::string_view document, Parse parse, const ReleaseTrust& trust,
    std::optional<std::uint64_t> highest_serial) {
    auto body = co_await fetch_manifest_body(client, url, document);
    if (!body) co_return std::unexpected(body.error());
    // The signature covers the bytes as received, and is checked before
    // anything of them is believed.
    std::vector<std::string> signers;
    if (trust.enabled()) {
        auto signature = co_await fetch_manifest_body(client, url + ".sig", std::string(document) + ".sig");
        if (!signature) co_return std::unexpected(signature.error());
        auto valid = trust.check_signature(*body, *signature);
        if (!valid) co_return std::unexpected(valid.error());
        signers = std::move(*valid);
    }
    auto manifest = parse(*body);
    if (!manifest) {
        co_return std::unexpected("Failed to parse " + std::string(document) + ": " + manifest.error());
    }
    AcceptedManifest<Manifest> accepted{std::move(*manifest), std::nullopt};
    if (trust.enabled()) {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        auto serial = check_signed_metadata(*body, highest_serial, now);
        if (!serial) co_return std::unexpected(serial.error());
        accepted.serial = *serial;
        if constexpr (std::is_same_v<Manifest, VersionManifest>) {
            auto launcher_serial = named_launcher_serial(*body);
            if (!launcher_serial) co_return std::unexpected("launcherSerial: " + launcher_serial.error());
            accepted.launcher_serial = *launcher_serial;
        }
        log::get(log::VERSION_CHECK).info("{} signed by key{} {}, serial {}", document, signers.size() == 1 ? "" : "s",
                                          fmt::join(signers, ", "), *serial);
    }
    co_return accepted;
}

}  // namespace

asio::awaitable<std::expected<AcceptedManifest<VersionManifest>, std::string>> fetch_version_manifest(
    HttpClient& client, const ReleaseTrust& trust, std::optional<std::uint64_t> highest_serial) {
    auto accepted = co_await fetch_and_accept<VersionManifest>(client, version_manifest_url(), VERSION_DOCUMENT,
                                                               parse_version_manifest, trust, highest_serial);
    // Only what this platform's components lost concerns this launcher.
    if (accepted) {
        auto platform = accepted->manifest.platforms.find(std::string(PLATFORM_KEY));
        if (platform != accepted->manifest.platforms.end()) {
            // The line is passed as an argument, so braces in it are printed and not read as a
            // format.
            for (const std::string& line : platform->second.ignored) log::get(log::VERSION_CHECK).warn("{}", line);
        }
    }
    co_return accepted;
}

asio::awaitable<std::expected<AcceptedManifest<LauncherVersionManifest>, std::string>> fetch_launcher_manifest(
    HttpClient& client, const ReleaseTrust& trust, std::optional<std::uint64_t> highest_serial) {
    co_return co_await fetch_and_accept<LauncherVersionManifest>(
        client, launcher_manifest_url(), LAUNCHER_DOCUMENT, parse_launcher_manifest, trust, highest_serial);
}

// Returns a copy, so the entry stays valid after the manifest is gone.
std::optional<LauncherPlatformEntry> launcher_platform_entry(const LauncherVersionManifest& manifest) {
    auto found = manifest.platforms.find(std::string(PLATFORM_KEY));
    if (found == manifest.platforms.end()) return std::nullopt;
    return found->second;
}

namespace {

bool is_recorded(const ComponentManifest& component, const LocalState& state) {
    auto recorded = state.components.find(component.id);
    return recorded != state.components.end() && recorded->second.sha256 == component.sha256;
}

}  // namespace

std::vector<ComponentUpdate> components_to_update(const std::optional<VersionManifest>& manifest,
                                                  const LocalState& state) {
    if (!manifest) return {};
    auto platform = manifest->platforms.find(std::string(PLATFORM_KEY));
    if (platform == manifest->platforms.end()) {
        log::get(log::VERSION_CHECK).warn("Platform {} not found in version.json", PLATFORM_KEY);
        return {};
    }
    std::vector<ComponentUpdate> pending;
    for (const ComponentManifest& component : platform->second.components) {
        if (is_recorded(component, state)) continue;
        pending.push_back(ComponentUpdate{component, resolve_download_url(component.url)});
    }
    return pending;
}

std::vector<ComponentUpdate> still_pending(const std::vector<ComponentUpdate>& selected, const LocalState& state) {
    std::vector<ComponentUpdate> pending;
    for (const ComponentUpdate& component : selected) {
        if (!is_recorded(component, state)) pending.push_back(component);
    }
    return pending;
}

std::string resolve_download_url(const std::string& url) {
    // These four letters match both http and https addresses.
    if (url.starts_with("http")) return url;
    return update_base_url() + "/" + url;
}

}  // namespace vdk
