#pragma once
// Deltas from earlier releases: for a component that changed since a
// release given with --previous, one file beside it that turns the earlier
// release's installed tree into the new one, published when it is smaller
// than half the component.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/vdk-release/component_argument.hpp"
#include "version_check/manifest.hpp"

namespace vdk::release {

// An earlier output folder of vdk-release and its version.json.
struct PreviousRelease {
    std::filesystem::path folder;
    VersionManifest manifest;
};

// Error: the folder's version.json cannot be read.
std::expected<PreviousRelease, std::string> load_previous_release(const std::filesystem::path& folder);

struct PublishedComponent {
    std::string url;  // relative to the output folder
    std::string sha256;
    std::uint64_t size = 0;
};

// Writes the deltas of `component` (published as `published` in `out`) from
// each earlier release that holds another release of it, of the same type and
// archive format, and returns their manifest entries ("from", "url",
// "sha256", "size", and "tree": the digest of the new tree's listing).
// `notes` gets a line for each delta written or dropped.
std::expected<nlohmann::ordered_json, std::string> publish_deltas(const ComponentArgument& component,
                                                                  const PublishedComponent& published,
                                                                  const std::vector<PreviousRelease>& previous,
                                                                  const std::filesystem::path& out,
                                                                  std::vector<std::string>& notes);

}  // namespace vdk::release
