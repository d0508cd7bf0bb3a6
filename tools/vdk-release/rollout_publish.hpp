#pragma once
// A staged rollout from the publisher's side: a release published as the
// candidate of the folder's current version.json (and a launcher as the
// candidate of its launcher-version.json), its share changed, promoted to
// the release every launcher takes, or withdrawn. Each step rewrites the
// manifests atomically and, with keys, signs them afresh.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vdk::release {

class ManifestSigner;

// --percent, --start with --hours, or both.
struct RolloutOptions {
    std::optional<double> percent;
    std::optional<std::string> start;
    std::optional<double> hours;
};

// The "rollout" member; error: why the options make none.
std::expected<nlohmann::ordered_json, std::string> rollout_member(const RolloutOptions& options);

// The manifest at `path` as it stands, without the serial and expiry a new
// signature replaces. Error: it is missing, unreadable or not a manifest, or
// it is signed and no keys were given (a changed manifest would no longer
// match its signature).
std::expected<nlohmann::ordered_json, std::string> current_manifest(const std::filesystem::path& path,
                                                                    const ManifestSigner* signer);

enum class CandidateStep { Rollout, Promote, Withdraw };

// Applies `step` to the candidates of version.json and, when it has one,
// launcher-version.json in `out`. Withdraw writes deltas from each candidate
// component to the top-level one it replaced, so the cohort going back
// fetches little. `notes` gets a line for each delta. Error: nothing to
// change (no candidate), or a failure while writing.
std::expected<void, std::string> change_candidate(const std::filesystem::path& out, CandidateStep step,
                                                  const RolloutOptions& rollout, const ManifestSigner* signer,
                                                  std::vector<std::string>& notes);

}  // namespace vdk::release
