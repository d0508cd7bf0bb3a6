#include "version_check/release_choice.hpp"

#include <fmt/format.h>

namespace vdk {

RolloutVerdict judge_rollout(const Rollout& rollout, std::string_view install_id, std::string_view version,
                             std::chrono::sys_seconds now) {
    RolloutVerdict verdict;
    verdict.share = rollout_share(rollout, now);
    verdict.bucket = rollout_bucket(install_id, version);
    verdict.take = takes_candidate(verdict.bucket, verdict.share);
    return verdict;
}

VersionManifest apply_verdict(VersionManifest manifest, const RolloutVerdict& verdict) {
    if (manifest.candidate && verdict.take) {
        CandidateRelease& candidate = *manifest.candidate;
        manifest.version = std::move(candidate.version);
        manifest.release_date = std::move(candidate.release_date);
        manifest.release_notes = std::move(candidate.release_notes);
        manifest.platforms = std::move(candidate.platforms);
    }
    manifest.candidate.reset();
    return manifest;
}

LauncherVersionManifest apply_verdict(LauncherVersionManifest manifest, const RolloutVerdict& verdict) {
    if (manifest.candidate && verdict.take) {
        manifest.version = std::move(manifest.candidate->version);
        manifest.platforms = std::move(manifest.candidate->platforms);
    }
    manifest.candidate.reset();
    return manifest;
}

std::string verdict_line(std::string_view what, std::string_view release, std::string_view candidate,
                         const RolloutVerdict& verdict) {
    const std::string share = format_percent(verdict.share);
    const std::string bucket = format_percent(verdict.bucket);
    if (verdict.take) return fmt::format("{} {}: candidate, share {} %, this install at {}", what, candidate, share, bucket);
    return fmt::format("{} {}: candidate {} not yet for this install (share {} %, this install at {})", what, release,
                       candidate, share, bucket);
}

}  // namespace vdk
