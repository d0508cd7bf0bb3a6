#include "version_check/rollout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"

namespace vdk {

using nlohmann::json;

namespace {

// A JSON number of any form (integer or fraction), never a boolean.
std::expected<std::optional<double>, std::string> optional_number(const JsonRecord& record, const std::string& key) {
    auto member = record.optional_member(key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return std::nullopt;
    if (!(*member)->is_number()) return std::unexpected("`" + key + "` is not a number");
    return (*member)->get<double>();
}

std::expected<std::optional<RolloutSchedule>, std::string> decode_schedule(const JsonRecord& record) {
    auto start = record.optional_string("start");
    if (!start) return std::unexpected(start.error());
    auto hours = optional_number(record, "hours");
    if (!hours) return std::unexpected(hours.error());
    if (!*start && !*hours) return std::nullopt;
    if (!*start || !*hours) return std::unexpected(std::string("`start` and `hours` go together"));
    const auto instant = parse_rfc3339(**start);
    if (!instant) return std::unexpected("`start` is not an RFC 3339 time: " + **start);
    if (!(**hours > 0.0)) return std::unexpected(std::string("`hours` must be above 0"));
    return RolloutSchedule{*instant, **hours};
}

}  // namespace

std::expected<Rollout, std::string> decode_rollout(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "rollout");
    if (!record) return std::unexpected(record.error());
    Rollout rollout;
    auto percent = optional_number(*record, "percent");
    if (!percent) return std::unexpected(percent.error());
    if (*percent && !(**percent >= 0.0 && **percent <= 100.0)) {
        return std::unexpected(std::string("`percent` must be from 0 to 100"));
    }
    rollout.percent = *percent;
    auto schedule = decode_schedule(*record);
    if (!schedule) return std::unexpected(schedule.error());
    rollout.schedule = *schedule;
    if (!rollout.percent && !rollout.schedule) {
        return std::unexpected(std::string("the rollout names neither `percent` nor `start` and `hours`"));
    }
    return rollout;
}

double rollout_share(const Rollout& rollout, std::chrono::sys_seconds now) {
    double share = 100.0;
    if (rollout.percent) share = *rollout.percent;
    if (rollout.schedule) {
        const double elapsed_hours =
            std::chrono::duration<double, std::ratio<3600>>(now - rollout.schedule->start).count();
        const double scheduled = std::clamp(elapsed_hours / rollout.schedule->hours * 100.0, 0.0, 100.0);
        share = std::min(share, scheduled);
    }
    return share;
}

double rollout_bucket(std::string_view install_id, std::string_view candidate_version) {
    Sha256 digest;
    digest.update(install_id.data(), install_id.size());
    digest.update(":", 1);
    digest.update(candidate_version.data(), candidate_version.size());
    const std::string hex = digest.finish_hex();
    std::uint64_t leading = 0;
    std::from_chars(hex.data(), hex.data() + 16, leading, 16);
    return static_cast<double>(std::ldexp(static_cast<long double>(leading), -64) * 100.0L);
}

bool takes_candidate(double bucket, double share) {
    // A bucket just below 1 rounds to 100 as a double: a full share still takes it.
    return share >= 100.0 || bucket < share;
}

std::string format_percent(double value) {
    std::string text = fmt::format("{:.2f}", value);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

}  // namespace vdk
