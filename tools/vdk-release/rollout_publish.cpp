/*
 * Moves the candidate of a release folder's manifests one step on: new share, promotion or
 * withdrawal. change_candidate runs step_manifest on the launcher's manifest, then on
 * version.json; each run reads the JSON through current_manifest, changes it in memory through
 * stepped and hands it to write_manifest. The options are checked by rollout_member before
 * anything is written. A withdrawal from version.json also publishes deltas that lead back from
 * the candidate. Failures travel up as error strings, and a manifest whose step failed before
 * write_manifest stays as it was.
 */
#include "tools/vdk-release/rollout_publish.hpp"

#include "common/read_file.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"
#include "tools/vdk-release/delta_publish.hpp"
#include "tools/vdk-release/release_manifest.hpp"
#include "tools/vdk-release/release_signing.hpp"
#include "version_check/manifest.hpp"
#include "version_check/release_choice.hpp"

namespace vdk::release {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* VERSION_MANIFEST = "version.json";
constexpr const char* LAUNCHER_MANIFEST = "launcher-version.json";

// The top-level release a withdrawal goes back to, with deltas from the
// candidate's components beside its own.
std::expected<void, std::string> add_deltas_from_candidate(const fs::path& out, const std::string& text,
                                                           ordered_json& manifest, std::vector<std::string>& notes) {
    // `text` is the manifest from before the step, since `manifest` has already lost its candidate
    // when this runs.
    auto parsed = parse_version_manifest(text);
    if (!parsed) return std::unexpected(parsed.error());
    // The candidate plays the part of the previous release here: clients that took it are the ones
    // going back, so the deltas start from its files.
    const std::vector<PreviousRelease> candidate = {
        PreviousRelease{out, apply_verdict(*parsed, RolloutVerdict{true, 100.0, 0.0})}};
    // Entries are taken by reference, so the deltas added below land in the manifest that is about
    // to be written.
    for (ordered_json& entry : manifest["platforms"][std::string(PLATFORM_KEY)]["components"]) {
        const ComponentArgument component{entry["id"], out / entry["url"].get<std::string>(), entry["destination"],
                                          entry["type"], std::nullopt, std::nullopt};
        const PublishedComponent published{entry["url"], entry["sha256"], entry["size"]};
        auto deltas = publish_deltas(component, published, candidate, out, notes);
        if (!deltas) return std::unexpected(deltas.error());
        // The loop below needs an array to search and append to; one that stays empty is removed
        // again afterwards.
        if (!entry.contains("deltas")) entry["deltas"] = ordered_json::array();
        for (auto& delta : *deltas) {
            bool known = false;
            // A delta from the same starting file is listed once, and the earlier entry wins. With
            // A listed and A and B newly made, only B is added.
            for (const auto& earlier : entry["deltas"]) known = known || earlier["from"] == delta["from"];
            if (!known) entry["deltas"].push_back(std::move(delta));
        }
        if (entry["deltas"].empty()) entry.erase("deltas");
    }
    return {};
}

// The manifest after `step`; the top level takes the candidate's members on promotion.
std::expected<ordered_json, std::string> stepped(ordered_json manifest, CandidateStep step,
                                                 const RolloutOptions& rollout) {
    // operator[] would create a missing member, so the caller must have checked that "candidate"
    // exists; step_manifest does.
    ordered_json& candidate = manifest["candidate"];
    switch (step) {
        case CandidateStep::Rollout: {
            auto member = rollout_member(rollout);
            if (!member) return std::unexpected(member.error());
            // A share given to a running schedule pauses it: both count, the smaller wins.
            for (auto& [key, value] : member->items()) candidate["rollout"][key] = value;
            return manifest;
        }
        case CandidateStep::Promote: {
            // The share goes before the move, since a release at the top level is for everyone.
            candidate.erase("rollout");
            ordered_json promoted = std::move(candidate);
            // Members the candidate lacks are carried over from the old top level; where both have
            // one, the candidate's stands. Top level {a: 1, b: 2} with candidate {a: 3} gives {a:
            // 3, b: 2}. The "candidate" key is skipped because its value has just been moved out.
            for (auto& [key, value] : manifest.items()) {
                if (key != "candidate" && !promoted.contains(key)) promoted[key] = value;
            }
            return promoted;
        }
        case CandidateStep::Withdraw:
            manifest.erase("candidate");
            return manifest;
    }
    return manifest;
}

// Gives true when the manifest was rewritten, false when it offers no candidate, and an error
// otherwise. change_candidate needs the difference between false and an error to judge both
// manifests together.
std::expected<bool, std::string> step_manifest(const fs::path& out, const char* name, CandidateStep step,
                                               const RolloutOptions& rollout, const ManifestSigner* signer,
                                               std::vector<std::string>& notes) {
    const fs::path path = out / name;
    std::error_code error;
    // Only the launcher's manifest may be missing; a missing version.json goes on to
    // current_manifest and fails there. The comparison goes through std::string because two const
    // char* would compare addresses.
    if (name == std::string(LAUNCHER_MANIFEST) && !fs::exists(path, error)) return false;
    auto manifest = current_manifest(path, signer);
    if (!manifest) return std::unexpected(manifest.error());
    if (!manifest->contains("candidate")) return false;
    // Taken before the manifest is moved into stepped, because a withdrawal still needs the
    // candidate's components.
    const std::string before = manifest->dump();
    auto changed = stepped(std::move(*manifest), step, rollout);
    if (!changed) return std::unexpected(changed.error());
    if (step == CandidateStep::Withdraw && name == std::string(VERSION_MANIFEST)) {
        if (auto added = add_deltas_from_candidate(out, before, *changed, notes); !added) {
            return std::unexpected(added.error());
        }
    }
    // Written after the deltas, so the manifest on disk does not name a delta that is not there
    // yet.
    if (auto written = write_manifest(path, std::move(*changed), signer); !written) {
        return std::unexpected(written.error());
    }
    return true;
}

}  // namespace

std::expected<ordered_json, std::string> rollout_member(const RolloutOptions& options) {
    ordered_json rollout = ordered_json::object();
    if (options.percent) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. 0 and 100 themselves pass.
        if (!(*options.percent >= 0.0 && *options.percent <= 100.0)) {
            return std::unexpected(std::string("--percent must be from 0 to 100"));
        }
        rollout["percent"] = *options.percent;
    }
    // True when just one of the two was given: a start without a length, or a length without a
    // start, makes no schedule.
    if (options.start.has_value() != options.hours.has_value()) {
        return std::unexpected(std::string("--start and --hours go together"));
    }
    if (options.start) {
        if (!parse_rfc3339(*options.start)) return std::unexpected("--start \"" + *options.start + "\" is not an RFC 3339 time");
        if (!(*options.hours > 0.0)) return std::unexpected(std::string("--hours must be above 0"));
        // The text is stored as the user gave it; the parse above only checks it.
        rollout["start"] = *options.start;
        rollout["hours"] = *options.hours;
    }
    if (rollout.empty()) return std::unexpected(std::string("a candidate needs --percent or --start and --hours"));
    return rollout;
}

std::expected<ordered_json, std::string> current_manifest(const fs::path& path, const ManifestSigner* signer) {
    // 16 << 20 is 16,777,216 bytes, or 16 MiB.
    auto text = read_small_file(path, 16 << 20);
    if (!text) return std::unexpected("Cannot read " + display(path) + ": " + text.error());
    std::error_code error;
    if (signer == nullptr && fs::exists(path.string() + ".sig", error)) {
        return std::unexpected(display(path) + " is signed: give the release keys (--sign-key) to sign it afresh");
    }
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
    // turns into an error.
    ordered_json manifest = ordered_json::parse(*text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return std::unexpected(display(path) + " is not a manifest");
    }
    // Erasing a key that is not there does nothing, so unsigned manifests pass through unchanged.
    manifest.erase("serial");
    manifest.erase("expires");
    return manifest;
}

std::expected<void, std::string> change_candidate(const fs::path& out, CandidateStep step,
                                                  const RolloutOptions& rollout, const ManifestSigner* signer,
                                                  std::vector<std::string>& notes) {
    // The launcher's manifest first: version.json, which most launchers read,
    // changes last.
    auto launcher = step_manifest(out, LAUNCHER_MANIFEST, step, rollout, signer, notes);
    // Stopping here leaves version.json untouched. If version.json fails instead, a repeated
    // promotion or withdrawal finds no candidate in the launcher's manifest and goes on to
    // version.json.
    if (!launcher) return std::unexpected(launcher.error());
    auto release = step_manifest(out, VERSION_MANIFEST, step, rollout, signer, notes);
    if (!release) return std::unexpected(release.error());
    // One candidate is enough: a rollout of only the launcher, or only the release, is a normal
    // case.
    if (!*release && !*launcher) return std::unexpected(display(out) + " offers no candidate");
    return {};
}

}  // namespace vdk::release
