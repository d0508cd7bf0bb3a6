#pragma once
// Which of a manifest's two releases this install takes: the top-level one,
// or the candidate when the install's bucket is below the candidate's share.
// Decided afresh on every start, so a candidate that is withdrawn sends its
// installs back on their next start.
#include <chrono>
#include <string>
#include <string_view>

#include "version_check/manifest.hpp"

namespace vdk {

struct RolloutVerdict {
    bool take = false;
    double share = 0.0;   // percent given now
    double bucket = 0.0;  // this install's place, in percent
};

RolloutVerdict judge_rollout(const Rollout& rollout, std::string_view install_id, std::string_view version,
                             std::chrono::sys_seconds now);

// The manifest as this install uses it: a taken candidate's version, notes
// and platforms in place of the top level, and no candidate either way.
VersionManifest apply_verdict(VersionManifest manifest, const RolloutVerdict& verdict);
LauncherVersionManifest apply_verdict(LauncherVersionManifest manifest, const RolloutVerdict& verdict);

// "<what> 1.3.0: candidate, share 12.5 %, this install at 7.31" or
// "<what> 1.2.0: candidate 1.3.0 not yet for this install (share 12.5 %,
// this install at 40.02)".
std::string verdict_line(std::string_view what, std::string_view release, std::string_view candidate,
                         const RolloutVerdict& verdict);

}  // namespace vdk
