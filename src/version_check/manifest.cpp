#include "version_check/manifest.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/text.hpp"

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

std::expected<ComponentManifest, std::string> decode_component(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "component");
    if (!record) return std::unexpected(record.error());
    ComponentManifest component;
    VDK_TRY_ASSIGN(component.id, record->required_string("id"));
    VDK_TRY_ASSIGN(component.version, record->required_string("version"));
    VDK_TRY_ASSIGN(component.url, record->required_string("url"));
    VDK_TRY_ASSIGN(component.sha256, record->required_string("sha256"));
    VDK_TRY_ASSIGN(component.size, record->required_u64("size"));
    std::string type;
    VDK_TRY_ASSIGN(type, record->required_string("type"));
    VDK_TRY_ASSIGN(component.destination, record->required_string("destination"));
    VDK_TRY_ASSIGN(component.index, decode_index_reference(doc, *record));
    auto kind = component_kind(type, component.url);
    if (!kind) return std::unexpected("component \"" + to_valid_utf8(component.id) + "\": " + kind.error());
    component.kind = *kind;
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

std::expected<ComponentKind, std::string> component_kind(std::string_view type, std::string_view url) {
    if (type == "file") return ComponentKind::File;
    if (type != "archive") return std::unexpected("unknown type \"" + to_valid_utf8(type) + "\" (archive or file)");
    const auto format = archive_format_of(std::filesystem::path(url));
    if (!format) {
        return std::unexpected("url \"" + to_valid_utf8(url) +
                               "\" of an archive names no archive kind (.zip, .tar.gz or .tgz)");
    }
    return *format == ArchiveFormat::Zip ? ComponentKind::ZipArchive : ComponentKind::TarGzArchive;
}

std::optional<ArchiveFormat> archive_format_of(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::ZipArchive: return ArchiveFormat::Zip;
        case ComponentKind::TarGzArchive: return ArchiveFormat::TarGz;
        case ComponentKind::File: break;
    }
    return std::nullopt;
}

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
