#include "version_check/manifest.hpp"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"
#include "common/try_assign.hpp"

namespace vdk {

using nlohmann::json;

namespace {

std::expected<ComponentIndexReference, std::string> decode_index_reference(const StrictJson& doc,
                                                                         const json& value) {
    auto record = JsonRecord::of(doc, value, "index");
    if (!record) return std::unexpected(record.error());
    ComponentIndexReference index;
    VDK_TRY_ASSIGN(index.url, record->required_string("url"));
    VDK_TRY_ASSIGN(index.sha256, record->required_string("sha256"));
    if (!is_sha256_text(index.sha256)) {
        return std::unexpected(std::string("`sha256` is not 64 lowercase hex digits"));
    }
    VDK_TRY_ASSIGN(index.size, record->required_u64("size"));
    return index;
}

std::expected<std::vector<ComponentDeltaReference>, std::string> decode_delta_list(const StrictJson& doc,
                                                                                   const json& value) {
    if (!value.is_array()) return std::unexpected(std::string("deltas is not an array"));
    std::vector<ComponentDeltaReference> deltas;
    for (const json& element : value) {
        auto record = JsonRecord::of(doc, element, "delta");
        if (!record) return std::unexpected(record.error());
        ComponentDeltaReference delta;
        VDK_TRY_ASSIGN(delta.from, record->required_string("from"));
        VDK_TRY_ASSIGN(delta.url, record->required_string("url"));
        VDK_TRY_ASSIGN(delta.sha256, record->required_string("sha256"));
        VDK_TRY_ASSIGN(delta.size, record->required_u64("size"));
        VDK_TRY_ASSIGN(delta.tree, record->optional_string("tree"));
        if (!is_sha256_text(delta.from) || !is_sha256_text(delta.sha256) ||
            (delta.tree && !is_sha256_text(*delta.tree))) {
            return std::unexpected(std::string("`from`, `sha256` and `tree` must be 64 lowercase hex digits"));
        }
        deltas.push_back(std::move(delta));
    }
    return deltas;
}

// A member of ours beside the ones every component has (the index now, more
// ways to a cheaper update later) only ever opens a shortcut. When it is
// malformed the component is handled as if it had none, and the reason goes
// to `ignored`; the release itself stays good.
template <class T>
using Decoder = std::expected<T, std::string> (*)(const StrictJson&, const json&);

// An optional member decoded: nothing when missing or null, else the value or
// why it cannot be read.
template <class T>
std::expected<std::optional<T>, std::string> decode_optional(const StrictJson& doc, const JsonRecord& record,
                                                             const std::string& key, Decoder<T> decode) {
    auto found = record.optional_member(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::nullopt;
    auto value = decode(doc, **found);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

template <class T>
std::optional<T> decode_shortcut(const StrictJson& doc, const JsonRecord& component, const std::string& id,
                                 const std::string& key, Decoder<T> decode, std::vector<std::string>& ignored) {
    auto value = decode_optional(doc, component, key, decode);
    if (value) return std::move(*value);
    ignored.push_back("Ignoring the " + key + " of " + id + ": " + value.error());
    return std::nullopt;
}

std::expected<ComponentManifest, std::string> decode_component(const StrictJson& doc, const json& value,
                                                               std::vector<std::string>& ignored) {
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
    VDK_TRY_ASSIGN(component.unpacked_size, record->optional_u64("unpackedSize"));
    component.index = decode_shortcut(doc, *record, component.id, "index", decode_index_reference, ignored);
    component.deltas = decode_shortcut(doc, *record, component.id, "deltas", decode_delta_list, ignored)
                           .value_or(std::vector<ComponentDeltaReference>{});
    component.kind = component_kind(type, component.url);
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
        VDK_TRY_ASSIGN(component, decode_component(doc, element, platform.ignored));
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

std::expected<Rollout, std::string> decode_required_rollout(const StrictJson& doc, const JsonRecord& record) {
    auto rollout = record.required("rollout", json::value_t::object);
    if (!rollout) return std::unexpected(rollout.error());
    return decode_rollout(doc, rollout->get());
}

std::expected<CandidateRelease, std::string> decode_candidate(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "candidate");
    if (!record) return std::unexpected(record.error());
    CandidateRelease candidate;
    VDK_TRY_ASSIGN(candidate.version, record->required_string("version"));
    VDK_TRY_ASSIGN(candidate.release_date, record->optional_string("releaseDate"));
    VDK_TRY_ASSIGN(candidate.release_notes, record->optional_string("releaseNotes"));
    VDK_TRY_ASSIGN(candidate.platforms, decode_platforms<PlatformManifest>(doc, *record, decode_platform));
    VDK_TRY_ASSIGN(candidate.rollout, decode_required_rollout(doc, *record));
    return candidate;
}

std::expected<LauncherCandidate, std::string> decode_launcher_candidate(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "candidate");
    if (!record) return std::unexpected(record.error());
    LauncherCandidate candidate;
    VDK_TRY_ASSIGN(candidate.version, record->required_string("version"));
    VDK_TRY_ASSIGN(candidate.platforms,
                   decode_platforms<LauncherPlatformEntry>(doc, *record, decode_launcher_entry));
    VDK_TRY_ASSIGN(candidate.rollout, decode_required_rollout(doc, *record));
    return candidate;
}

// A candidate only ever offers a second release: a malformed one is set
// aside with its reason, and the document's own release stays good.
template <class Manifest, class Candidate>
void decode_candidate_member(const StrictJson& doc, const JsonRecord& record, Decoder<Candidate> decode,
                             Manifest& manifest) {
    auto candidate = decode_optional(doc, record, "candidate", decode);
    if (candidate) {
        manifest.candidate = std::move(*candidate);
    } else {
        manifest.ignored_candidate = candidate.error();
    }
}

}  // namespace

ComponentKind component_kind(std::string_view type, std::string_view url) {
    if (type != "archive") return ComponentKind::File;
    const auto format = archive_format_of(std::filesystem::path(url));
    if (!format) return ComponentKind::UnknownArchive;
    return *format == ArchiveFormat::Zip ? ComponentKind::ZipArchive : ComponentKind::TarGzArchive;
}

std::expected<ComponentKind, std::string> publishable_kind(std::string_view type, std::string_view url) {
    if (type != "archive" && type != "file") {
        return std::unexpected("unknown type \"" + to_valid_utf8(type) + "\" (archive or file)");
    }
    const ComponentKind kind = component_kind(type, url);
    if (kind == ComponentKind::UnknownArchive) {
        return std::unexpected("url \"" + to_valid_utf8(url) +
                               "\" of an archive names no archive kind (.zip, .tar.gz or .tgz)");
    }
    return kind;
}

std::optional<ArchiveFormat> archive_format_of(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::ZipArchive: return ArchiveFormat::Zip;
        case ComponentKind::TarGzArchive: return ArchiveFormat::TarGz;
        case ComponentKind::UnknownArchive:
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
    decode_candidate_member(*doc, *record, decode_candidate, manifest);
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
    decode_candidate_member(*doc, *record, decode_launcher_candidate, manifest);
    return manifest;
}

}  // namespace vdk
