#include "version_check/version_check.hpp"

#include "common/log.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"
#include "version_check/manifest_fetch.hpp"

namespace vdk {

namespace {

constexpr std::string_view VERSION_DOCUMENT = "version.json";
constexpr std::string_view LAUNCHER_DOCUMENT = "launcher-version.json";

template <class Manifest, class Parse>
asio::awaitable<std::expected<Manifest, std::string>> fetch_and_parse(HttpClient& client, std::string url,
                                                                      std::string_view document,
                                                                      Parse parse) {
    auto body = co_await fetch_manifest_body(client, std::move(url), document);
    if (!body) co_return std::unexpected(body.error());
    auto manifest = parse(*body);
    if (!manifest) {
        co_return std::unexpected("Failed to parse " + std::string(document) + ": " + manifest.error());
    }
    co_return std::move(*manifest);
}

}  // namespace

asio::awaitable<std::expected<VersionManifest, std::string>> fetch_version_manifest(HttpClient& client) {
    co_return co_await fetch_and_parse<VersionManifest>(client, version_manifest_url(), VERSION_DOCUMENT,
                                                        parse_version_manifest);
}

asio::awaitable<std::expected<LauncherVersionManifest, std::string>> fetch_launcher_manifest(
    HttpClient& client) {
    co_return co_await fetch_and_parse<LauncherVersionManifest>(client, launcher_manifest_url(),
                                                                LAUNCHER_DOCUMENT, parse_launcher_manifest);
}

std::optional<LauncherPlatformEntry> launcher_platform_entry(const LauncherVersionManifest& manifest) {
    auto found = manifest.platforms.find(std::string(PLATFORM_KEY));
    if (found == manifest.platforms.end()) return std::nullopt;
    return found->second;
}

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
        auto recorded = state.components.find(component.id);
        const bool current = recorded != state.components.end() && recorded->second.sha256 == component.sha256;
        if (current) continue;
        pending.push_back(ComponentUpdate{component, resolve_download_url(component.url)});
    }
    return pending;
}

std::string resolve_download_url(const std::string& url) {
    if (url.starts_with("http")) return url;
    return update_base_url() + "/" + url;
}

}  // namespace vdk
