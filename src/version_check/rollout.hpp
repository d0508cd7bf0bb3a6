#pragma once
// Staged rollout: which installs take a candidate release, decided on each
// start from static files alone. An install's bucket is a fixed number in
// [0, 100) for one candidate version; it takes the candidate while its
// bucket is below the share the rollout gives now. Raising the share only
// adds installs, and each version picks its own early installs.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vdk {

class StrictJson;

// 0 % at `start`, rising linearly to 100 % at `start` + `hours`.
struct RolloutSchedule {
    std::chrono::sys_seconds start;
    double hours = 0.0;  // > 0
    bool operator==(const RolloutSchedule&) const = default;
};

// A fixed share, a schedule, or both (then the smaller share counts, so a
// publisher pauses a running schedule by adding the share it reached).
struct Rollout {
    std::optional<double> percent;  // 0..100
    std::optional<RolloutSchedule> schedule;
    bool operator==(const Rollout&) const = default;
};

// "rollout": {"percent": P} and/or {"start": "<RFC 3339>", "hours": H}.
// Error: what is wrong with it.
std::expected<Rollout, std::string> decode_rollout(const StrictJson& doc, const nlohmann::json& value);

// The share in percent (0..100) the rollout gives at `now`.
double rollout_share(const Rollout& rollout, std::chrono::sys_seconds now);

// The first 8 bytes, big-endian, of SHA-256 over "<install id>:<version>",
// as a fraction of 2^64, times 100.
double rollout_bucket(std::string_view install_id, std::string_view candidate_version);

// Whether an install in `bucket` takes a candidate offered to `share`.
bool takes_candidate(double bucket, double share);

// A share or bucket as the log writes it: "12.5", "25", "7.31".
std::string format_percent(double value);

}  // namespace vdk
