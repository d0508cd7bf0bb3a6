#pragma once
// The two documents the update server publishes: the release manifest
// ("version.json") and the launcher manifest ("launcher-version.json").
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive_format.hpp"
#include "version_check/rollout.hpp"

namespace vdk {

// What a component's download is, decided once, when the manifest is
// decoded, from its "type" and the ending of its "url": everything after
// (the download's name, the installer, the differential way) goes by it.
// What a component is, decided once from its "type" and url: "archive" with
// an url ending in ".zip", ".tar.gz" or ".tgz" (in any case) is that archive,
// "archive" with any other url an archive of no known format (its install
// fails with "Unknown archive format"), and any other type a single file.
enum class ComponentKind { ZipArchive, TarGzArchive, UnknownArchive, File };

ComponentKind component_kind(std::string_view type, std::string_view url);

// The stricter rule of what a release may publish: the type is "archive" or
// "file", and an archive is of a known format. Error: why the pair is refused.
std::expected<ComponentKind, std::string> publishable_kind(std::string_view type, std::string_view url);

// The archive format of an archive kind; nothing for a file or an unknown format.
std::optional<ArchiveFormat> archive_format_of(ComponentKind kind);

// The optional index of a ZIP component (its entries' names, sizes, digests
// and modes), bound to this manifest by its digest and size.
struct ComponentIndexReference {
    std::string url;  // absolute, or relative to the update base address like "url"
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const ComponentIndexReference&) const = default;
};

// A delta from an earlier release of the component (the one whose digest is
// `from`) to this one: one small file holding patches and new files, bound
// to this manifest by its digest and size, and its result bound to this
// release by `tree`, the digest of the tree listing a full install gives.
struct ComponentDeltaReference {
    std::string from;  // the earlier release's "sha256"
    std::string url;   // absolute, or relative to the update base address like "url"
    std::string sha256;
    std::uint64_t size = 0;
    // Optional in the document; a delta without it is not used.
    std::optional<std::string> tree;
    bool operator==(const ComponentDeltaReference&) const = default;
};

struct ComponentManifest {
    std::string id;
    std::string version;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    ComponentKind kind = ComponentKind::File;  // from "type" and "url"
    std::string destination;
    std::optional<ComponentIndexReference> index;
    // Optional: a malformed list is ignored (with a warning), as if absent.
    std::vector<ComponentDeltaReference> deltas;
    // Optional: the bytes an archive's files take once unpacked, for the
    // free-space check.
    std::optional<std::uint64_t> unpacked_size;
    bool operator==(const ComponentManifest&) const = default;
};

struct PlatformManifest {
    std::vector<ComponentManifest> components;  // in install order
    // One line for each malformed optional member that decoding set aside
    // ("Ignoring the index of app: ..."), for the log.
    std::vector<std::string> ignored;
    bool operator==(const PlatformManifest&) const = default;
};

// A second release offered to a share of the installs ("candidate"): the
// shape of a release, and its rollout.
struct CandidateRelease {
    std::string version;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes;
    std::map<std::string, PlatformManifest> platforms;
    Rollout rollout;
    bool operator==(const CandidateRelease&) const = default;
};

struct VersionManifest {
    std::string version;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes;
    std::map<std::string, PlatformManifest> platforms;
    // A malformed candidate is set aside, the reason kept for the log.
    std::optional<CandidateRelease> candidate;
    std::optional<std::string> ignored_candidate;
    bool operator==(const VersionManifest&) const = default;
};

struct LauncherPlatformEntry {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const LauncherPlatformEntry&) const = default;
};

// A launcher offered to a share of the installs, by the rule of the
// release's candidate with its own version as the salt.
struct LauncherCandidate {
    std::string version;
    std::map<std::string, LauncherPlatformEntry> platforms;
    Rollout rollout;
    bool operator==(const LauncherCandidate&) const = default;
};

struct LauncherVersionManifest {
    std::string version;
    std::map<std::string, LauncherPlatformEntry> platforms;
    std::optional<LauncherCandidate> candidate;
    std::optional<std::string> ignored_candidate;
    bool operator==(const LauncherVersionManifest&) const = default;
};

// A component selected for download: its manifest entry and the address to
// fetch it from.
struct ComponentUpdate : ComponentManifest {
    std::string download_url;
    bool operator==(const ComponentUpdate&) const = default;
};

// Strict decoding: one JSON object, every record's required keys present once
// with their types, "size" an unsigned integer token. Error: what is wrong.
// A repeated platform key is no error: the later member wins. A component's
// "index" that is not an object with a string "url", a "sha256" of 64
// lowercase hex digits and an unsigned integer "size" is set aside (the
// component has no index) and named in its platform's `ignored`; so is a
// "deltas" list that cannot be read. An "unpackedSize", when present, must
// be an unsigned integer token like "size". An optional "candidate" that cannot be
// read (it needs "version", "platforms" and "rollout") is set aside and its
// reason kept in `ignored_candidate`; the release itself stays good.
std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view text);
std::expected<LauncherVersionManifest, std::string> parse_launcher_manifest(std::string_view text);

}  // namespace vdk
