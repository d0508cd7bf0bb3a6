/*
 * Settles which release a manifest stands for, the top-level one or its staged candidate. Both
 * public functions go through one template, which gets the install id, has the rollout judged for
 * it at the current time, logs the verdict and applies it to the manifest. The state changes only
 * when an id has to be made.
 */
#include "flow/rollout_choice.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include "common/log.hpp"
#include "config/constants.hpp"
#include "config/install_id.hpp"
#include "flow/state_saving.hpp"
#include "version_check/release_choice.hpp"

namespace vdk {

namespace {

// Whether the candidate is taken, the verdict logged as `what`. The id is
// made only here, so an install that never met a candidate has none.
template <class Manifest>
Manifest take(Manifest manifest, std::string_view what, LocalState& state, const std::filesystem::path& state_file) {
    auto& log = log::get(log::MAIN);
    // Independent of the test below: the warning is given even when the manifest then returns
    // unchanged.
    if (manifest.ignored_candidate) log.warn("Ignoring the candidate release: {}", *manifest.ignored_candidate);
    if (!manifest.candidate) return manifest;
    const InstallIdUse id = ensure_install_id(state);
    // Saved at once, so later starts are judged by the same id; an existing id costs no write.
    if (id.created) save_state_or_warn(state, state_file);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const RolloutVerdict verdict = judge_rollout(manifest.candidate->rollout, id.id, manifest.candidate->version, now);
    // Logged before the move below, while the manifest still holds both versions.
    log.info("{}", verdict_line(what, manifest.version, manifest.candidate->version, verdict));
    return apply_verdict(std::move(manifest), verdict);
}

}  // namespace

VersionManifest take_release(VersionManifest manifest, LocalState& state, const std::filesystem::path& state_file) {
    // Read before the move, because afterwards neither `manifest` nor `taken` can tell whether
    // there was a candidate.
    const bool had_candidate = manifest.candidate.has_value();
    VersionManifest taken = take(std::move(manifest), "Release", state, state_file);
    if (!had_candidate) log::get(log::MAIN).info("Release {}", taken.version);
    return taken;
}

LauncherVersionManifest take_launcher_release(LauncherVersionManifest manifest, LocalState& state,
                                              const std::filesystem::path& state_file) {
    return take(std::move(manifest), "Launcher", state, state_file);
}

}  // namespace vdk
