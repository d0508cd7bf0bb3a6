#pragma once
// Publishing a release: checks everything first, copies the files into the
// output folder, then writes the manifests, each atomically, so a server
// never offers half a manifest or one that names a file not yet there.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/vdk-release/component_argument.hpp"
#include "tools/vdk-release/rollout_publish.hpp"

namespace vdk::release {

class ManifestSigner;

struct ReleaseRequest {
    std::string version;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes;
    std::vector<ComponentArgument> components;
    std::optional<std::filesystem::path> launcher;
    std::optional<std::string> launcher_url;
    std::filesystem::path out;
    // Earlier output folders of vdk-release: deltas from their components.
    std::vector<std::filesystem::path> previous;
    // Set: every manifest is stamped and gets its signature file.
    std::shared_ptr<const ManifestSigner> signer;
    // Set: the release (and the launcher) is published as the candidate of
    // the manifests already in `out`, whose top level stays as it is.
    std::optional<RolloutOptions> candidate;
    // Each archive's unpacked size, by component id, published as
    // "unpackedSize" for the launcher's free-space check.
    std::map<std::string, std::uint64_t> unpacked_sizes;
};

// Error: what was refused and why; nothing has been written then.
std::expected<void, std::string> check_release(const ReleaseRequest& request);

// Error: a failure while writing (after the checks passed). `notes` gets a
// line for each delta written or left out.
std::expected<void, std::string> publish_release(const ReleaseRequest& request, std::vector<std::string>& notes);

// Writes `manifest` to `path` atomically; with a signer, stamped first and
// with its signature file over exactly the bytes written.
std::expected<void, std::string> write_manifest(const std::filesystem::path& path, nlohmann::ordered_json manifest,
                                                const ManifestSigner* signer);

}  // namespace vdk::release
