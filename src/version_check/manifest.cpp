#include "version_check/manifest.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/strict_json.hpp"

namespace vdk {

using nlohmann::json;

namespace {

// Assigns a decoded field or hands its error back to the caller.
#define VDK_TRY_ASSIGN(target, expression)                              \
    do {                                                                \
        auto vdk_value = (expression);                                  \
        if (!vdk_value) return std::unexpected(std::move(vdk_value).error()); \
        (target) = std::move(*vdk_value);                               \
    } while (false)

std::expected<std::optional<ComponentIndexReference>, std::string> decode_index_reference(const StrictJson& doc,
                                                                                        const JsonRecord& component) {
    auto found = component.optional_object("index");
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::nullopt;
    auto record = JsonRecord::of(doc, **found, "index");
    if (!record) return std::unexpected(record.error());
    ComponentIndexReference index;
    VDK_TRY_ASSIGN(index.url, record->required_string("url"));
    VDK_TRY_ASSIGN(index.sha256, record->required_string("sha256"));
    VDK_TRY_ASSIGN(index.size, record->required_u64("size"));
    return index;
}

bool is_digest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::expected<std::vector<ComponentDeltaReference>, std::string> decode_deltas(const StrictJson& doc,
                                                                               const json& value,
                                                                               const JsonRecord& component) {
    std::vector<ComponentDeltaReference> deltas;
    if (!value.contains("deltas") || value.at("deltas").is_null()) return deltas;
    auto found = component.required("deltas", json::value_t::array);
    if (!found) return std::unexpected(found.error());
    for (const json& element : found->get()) {
        auto record = JsonRecord::of(doc, element, "delta");
        if (!record) return std::unexpected(record.error());
        ComponentDeltaReference delta;
        VDK_TRY_ASSIGN(delta.from, record->required_string("from"));
        VDK_TRY_ASSIGN(delta.url, record->required_string("url"));
        VDK_TRY_ASSIGN(delta.sha256, record->required_string("sha256"));
        VDK_TRY_ASSIGN(delta.size, record->required_u64("size"));
        if (!is_digest(delta.from)) return std::unexpected("`from` is not a SHA-256 digest");
        deltas.push_back(std::move(delta));
    }
    return deltas;
}

// Deltas only ever save bytes: a list that cannot be read costs the
// component nothing but that saving.
std::vector<ComponentDeltaReference> deltas_or_none(const StrictJson& doc, const json& value,
                                                    const JsonRecord& component, const std::string& id) {
    auto deltas = decode_deltas(doc, value, component);
    if (deltas) return std::move(*deltas);
    log::get(log::VERSION_CHECK).warn("Ignoring the deltas of {}: {}", id, deltas.error());
    return {};
}

std::expected<ComponentManifest, std::string> decode_component(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "component");
    if (!record) return std::unexpected(record.error());
    ComponentManifest component;
    VDK_TRY_ASSIGN(component.id, record->required_string("id"));
    VDK_TRY_ASSIGN(component.version, record->required_string("version"));
    VDK_TRY_ASSIGN(component.url, record->required_string("url"));
    VDK_TRY_ASSIGN(component.sha256, record->required_string("sha256"));
    VDK_TRY_ASSIGN(component.size, record->required_u64("size"));
    VDK_TRY_ASSIGN(component.type, record->required_string("type"));
    VDK_TRY_ASSIGN(component.destination, record->required_string("destination"));
    VDK_TRY_ASSIGN(component.index, decode_index_reference(doc, *record));
    component.deltas = deltas_or_none(doc, value, *record, component.id);
    return component;
}

std::expected<PlatformManifest, std::string> decode_platform(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "platform");
    if (!record) return std::unexpected(record.error());
    auto components = record->required("components", json::value_t::array);
    if (!components) return std::unexpected(components.error());
    PlatformManifest platform;
    for (const json& element : components->get()) {
        ComponentManifest component;
        VDK_TRY_ASSIGN(component, decode_component(doc, element));
        platform.components.push_back(std::move(component));
    }
    return platform;
}

std::expected<LauncherPlatformEntry, std::string> decode_launcher_entry(const StrictJson& doc,
                                                                        const json& value) {
    auto record = JsonRecord::of(doc, value, "platform");
    if (!record) return std::unexpected(record.error());
    LauncherPlatformEntry entry;
    VDK_TRY_ASSIGN(entry.url, record->required_string("url"));
    VDK_TRY_ASSIGN(entry.sha256, record->required_string("sha256"));
    VDK_TRY_ASSIGN(entry.size, record->required_u64("size"));
    return entry;
}

// Every member of "platforms" decoded, each occurrence of a repeated platform
// key included; the later one is assigned last and so wins.
template <class Entry, class Decode>
std::expected<std::map<std::string, Entry>, std::string> decode_platforms(const StrictJson& doc,
                                                                          const JsonRecord& record,
                                                                          Decode decode) {
    auto platforms = record.required("platforms", json::value_t::object);
    if (!platforms) return std::unexpected(platforms.error());
    std::map<std::string, Entry> result;
    for (const auto& [key, value] : doc.members(platforms->get())) {
        auto entry = decode(doc, *value);
        if (!entry) return std::unexpected("platform `" + key + "`: " + entry.error());
        result[key] = std::move(*entry);
    }
    return result;
}

}  // namespace

std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view text) {
    auto doc = StrictJson::parse(text);
    if (!doc) return std::unexpected(doc.error());
    auto record = JsonRecord::of(*doc, doc->root(), "manifest");
    if (!record) return std::unexpected(record.error());
    VersionManifest manifest;
    VDK_TRY_ASSIGN(manifest.version, record->required_string("version"));
    VDK_TRY_ASSIGN(manifest.release_date, record->optional_string("releaseDate"));
    VDK_TRY_ASSIGN(manifest.release_notes, record->optional_string("releaseNotes"));
    VDK_TRY_ASSIGN(manifest.platforms, decode_platforms<PlatformManifest>(*doc, *record, decode_platform));
    return manifest;
}

std::expected<LauncherVersionManifest, std::string> parse_launcher_manifest(std::string_view text) {
    auto doc = StrictJson::parse(text);
    if (!doc) return std::unexpected(doc.error());
    auto record = JsonRecord::of(*doc, doc->root(), "manifest");
    if (!record) return std::unexpected(record.error());
    LauncherVersionManifest manifest;
    VDK_TRY_ASSIGN(manifest.version, record->required_string("version"));
    VDK_TRY_ASSIGN(manifest.platforms,
                   decode_platforms<LauncherPlatformEntry>(*doc, *record, decode_launcher_entry));
    return manifest;
}

#undef VDK_TRY_ASSIGN

}  // namespace vdk
