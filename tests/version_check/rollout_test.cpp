/*
 * Checks how a staged release reaches installs: a hash of install id and version gives each
 * install a fixed place in percent, the rollout gives the share open at a given time, and an
 * install below that share takes the candidate. The later tests decode a candidate from manifest
 * text and apply a verdict to it, for releases and for the launcher. A malformed candidate is set
 * aside and must not cost the release it stands beside. Times are passed in and the random source
 * has a fixed seed, so results do not depend on when the tests run.
 */
#include "version_check/rollout.hpp"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/param_name.hpp"
#include "version_check/manifest.hpp"
#include "version_check/release_choice.hpp"

namespace vdk {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// 2027-01-04 12:00:00 UTC, the same instant as the "start" in the candidate texts below, which one
// test compares with it.
const sys_seconds START = sys_days(std::chrono::year(2027) / 1 / 4) + 12h;

TEST(RolloutBucket, IsTheDigestsLeadingBytesAsAShare) {
    // From an independent SHA-256 over the same text.
    EXPECT_NEAR(rollout_bucket("0123456789abcdef0123456789abcdef", "1.3.0"), 51.982777600315046, 1e-12);
    // The exact values matter: if the formula changed, installs would move to other places and a
    // running rollout would pick different ones.
    EXPECT_NEAR(rollout_bucket("ffffffffffffffffffffffffffffffff", "1.3.0"), 10.641786353768142, 1e-12);
    // The version is the salt: another release picks other installs.
    EXPECT_NE(rollout_bucket("0123456789abcdef0123456789abcdef", "1.3.1"),
              rollout_bucket("0123456789abcdef0123456789abcdef", "1.3.0"));
}

struct ShareCase {
    std::string name;
    Rollout rollout;
    sys_seconds now;
    // In percent, from 0 to 100, like the bucket it is compared with.
    double share;
};

class RolloutShare : public ::testing::TestWithParam<ShareCase> {};

TEST_P(RolloutShare, FollowsTheFixedShareTheScheduleOrTheSmallerOfBoth) {
    EXPECT_DOUBLE_EQ(rollout_share(GetParam().rollout, GetParam().now), GetParam().share);
}

// With 24 hours, each hour opens another 100 / 24 percent, so 6 hours give 25.
const RolloutSchedule DAY{START, 24.0};

// The schedule rises in a straight line from 0 at its start and stays at 100 after its end, as at
// 48 hours. With both given the smaller counts: after 18 hours the schedule stands at 75, but a
// fixed 30 holds the rollout there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RolloutShare,
    ::testing::Values(ShareCase{"fixed", Rollout{12.5, std::nullopt}, START, 12.5},
                      ShareCase{"fixed_none", Rollout{0.0, std::nullopt}, START, 0.0},
                      ShareCase{"schedule_before_start", Rollout{std::nullopt, DAY}, START - 1h, 0.0},
                      ShareCase{"schedule_at_start", Rollout{std::nullopt, DAY}, START, 0.0},
                      ShareCase{"schedule_a_quarter_in", Rollout{std::nullopt, DAY}, START + 6h, 25.0},
                      ShareCase{"schedule_after_its_end", Rollout{std::nullopt, DAY}, START + 48h, 100.0},
                      ShareCase{"both_schedule_smaller", Rollout{50.0, DAY}, START + 6h, 25.0},
                      ShareCase{"both_fixed_smaller_pauses", Rollout{30.0, DAY}, START + 18h, 30.0}),
    test::by_name);

TEST(RolloutBucket, TakesTheShareOfAMillionRandomInstallsAndNeverDropsOneAsItRises) {
    std::mt19937_64 random(20270104);
    constexpr int INSTALLS = 1'000'000;
    // Must stay in rising order: the inner loop compares each share with the one before it.
    const std::vector<double> shares = {1.0, 10.0, 50.0, 99.0};
    std::vector<int> taken(shares.size(), 0);
    int left = 0;
    for (int i = 0; i < INSTALLS; ++i) {
        // Two 64 bit numbers of 16 hex digits each make a 32 digit id, the form used in the bucket
        // test. The order in which the two calls run is not fixed by the language, and nothing
        // here depends on it.
        const std::string id = fmt::format("{:016x}{:016x}", random(), random());
        const double bucket = rollout_bucket(id, "1.3.0");
        bool before = false;
        for (std::size_t s = 0; s < shares.size(); ++s) {
            const bool now = takes_candidate(bucket, shares[s]);
            // Counts an install that was in at a smaller share and out at a larger one. It has to
            // stay 0, or raising a share would take a candidate back.
            if (before && !now) ++left;
            before = now;
            taken[s] += now ? 1 : 0;
        }
    }
    for (std::size_t s = 0; s < shares.size(); ++s) {
        // For a share of 50 and a million installs the standard deviation is about 0.05 points, so
        // 0.2 leaves four of them as room.
        EXPECT_NEAR(100.0 * taken[s] / INSTALLS, shares[s], 0.2) << "share " << shares[s];
    }
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(takes_candidate(99.9999999, 100.0));
    // The comparison is strict: a share of 0 takes nobody, not even an install at exactly 0.
    EXPECT_FALSE(takes_candidate(0.0, 0.0));
}

constexpr const char* PLATFORMS = R"("platforms": {"linux-x64": {"components": []}})";

// The candidate is inserted as raw JSON, so the malformed cases can pass an array or an object
// with missing members. The release around it is always a valid 1.2.0.
std::string with_candidate(const std::string& candidate) {
    return R"({"version": "1.2.0", )" + std::string(PLATFORMS) + R"(, "candidate": )" + candidate + "}";
}

TEST(CandidateRelease, IsDecodedBesideTheTopLevelRelease) {
    auto manifest = parse_version_manifest(with_candidate(
        R"({"version": "1.3.0", "releaseNotes": "new", "platforms": {"linux-x64": {"components": [
              {"id": "app", "version": "3", "url": "app.zip", "sha256": "aa", "size": 3, "type": "archive",
               "destination": "app"}]}},
            "rollout": {"percent": 12.5, "start": "2027-01-04T12:00:00Z", "hours": 48}})"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.2.0");
    ASSERT_TRUE(manifest->candidate);
    EXPECT_EQ(manifest->candidate->version, "1.3.0");
    EXPECT_EQ(manifest->candidate->release_notes, "new");
    EXPECT_EQ(manifest->candidate->platforms.at("linux-x64").components.at(0).id, "app");
    // A percentage and a schedule may be given together, and both are kept.
    EXPECT_EQ(manifest->candidate->rollout, (Rollout{12.5, RolloutSchedule{START, 48.0}}));
    EXPECT_EQ(manifest->ignored_candidate, std::nullopt);
}

struct MalformedCase {
    std::string name;
    std::string candidate;
    // Only a part is compared, so the wording around it may change without breaking the test.
    std::string reason;  // part of the reason given
};

class MalformedCandidate : public ::testing::TestWithParam<MalformedCase> {};

// The document is still accepted: the reason goes to ignored_candidate, and the candidate is left
// unset so that it cannot be taken by mistake.
TEST_P(MalformedCandidate, IsSetAsideAndTheTopLevelReleaseKept) {
    auto manifest = parse_version_manifest(with_candidate(GetParam().candidate));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.2.0");
    EXPECT_EQ(manifest->candidate, std::nullopt);
    ASSERT_TRUE(manifest->ignored_candidate);
    EXPECT_NE(manifest->ignored_candidate->find(GetParam().reason), std::string::npos) << *manifest->ignored_candidate;
}

// A std::string, because the cases join it to literals with +, which two character pointers do not
// allow.
const std::string P = PLATFORMS;
// A rollout needs a percentage or a schedule, and a schedule needs both start and hours. The
// broken component would refuse the document in the top-level release; inside a candidate it costs
// the candidate alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedCandidate,
    ::testing::Values(
        MalformedCase{"not_an_object", "[1]", "candidate"},
        MalformedCase{"no_version", "{" + P + R"(, "rollout": {"percent": 5}})", "version"},
        MalformedCase{"no_rollout", R"({"version": "1.3.0", )" + P + "}", "rollout"},
        MalformedCase{"rollout_empty", R"({"version": "1.3.0", )" + P + R"(, "rollout": {}})", "neither"},
        MalformedCase{"percent_above_100", R"({"version": "1.3.0", )" + P + R"(, "rollout": {"percent": 101}})",
                      "from 0 to 100"},
        MalformedCase{"percent_negative", R"({"version": "1.3.0", )" + P + R"(, "rollout": {"percent": -1}})",
                      "from 0 to 100"},
        MalformedCase{"percent_text", R"({"version": "1.3.0", )" + P + R"(, "rollout": {"percent": "5"}})",
                      "not a number"},
        MalformedCase{"hours_zero",
                      R"({"version": "1.3.0", )" + P + R"(, "rollout": {"start": "2027-01-04T12:00:00Z", "hours": 0}})",
                      "above 0"},
        MalformedCase{"start_alone", R"({"version": "1.3.0", )" + P + R"(, "rollout": {"start": "2027-01-04T12:00:00Z"}})",
                      "go together"},
        MalformedCase{"start_not_a_time",
                      R"({"version": "1.3.0", )" + P + R"(, "rollout": {"start": "tomorrow", "hours": 2}})",
                      "RFC 3339"},
        MalformedCase{"broken_component",
                      R"({"version": "1.3.0", "platforms": {"linux-x64": {"components": [{"id": 1}]}},
                          "rollout": {"percent": 5}})",
                      "platform"}),
    test::by_name);

// The candidate has two platforms and the release one, so the count shows that platforms are
// replaced along with the version. The candidate is cleared either way, which leaves a plain
// release with nothing further to decide.
TEST(CandidateRelease, TakenReplacesTheReleaseAndNotTakenLeavesIt) {
    auto manifest = parse_version_manifest(with_candidate(
        R"({"version": "1.3.0", "platforms": {"linux-x64": {"components": []}, "win-x64": {"components": []}},
            "rollout": {"percent": 50}})"));
    ASSERT_TRUE(manifest) << manifest.error();
    const VersionManifest taken = apply_verdict(*manifest, RolloutVerdict{true, 50.0, 7.31});
    EXPECT_EQ(taken.version, "1.3.0");
    EXPECT_EQ(taken.platforms.size(), 2u);
    EXPECT_EQ(taken.candidate, std::nullopt);
    const VersionManifest kept = apply_verdict(*manifest, RolloutVerdict{false, 50.0, 70.0});
    EXPECT_EQ(kept.version, "1.2.0");
    EXPECT_EQ(kept.platforms.size(), 1u);
    EXPECT_EQ(kept.candidate, std::nullopt);
}

// The verdict holds the decision, the share and the install's place. The place is rounded to two
// decimals, 40.0249 to 40.02, and needless zeros are dropped: 25.0 prints as 25 and 0.0 as 0.
TEST(CandidateRelease, VerdictLineSaysWhichReleaseAndWhy) {
    EXPECT_EQ(verdict_line("Release", "1.2.0", "1.3.0", RolloutVerdict{true, 12.5, 7.3112}),
              "Release 1.3.0: candidate, share 12.5 %, this install at 7.31");
    EXPECT_EQ(verdict_line("Release", "1.2.0", "1.3.0", RolloutVerdict{false, 12.5, 40.0249}),
              "Release 1.2.0: candidate 1.3.0 not yet for this install (share 12.5 %, this install at 40.02)");
    EXPECT_EQ(verdict_line("Launcher", "2026.0.8", "2026.0.9", RolloutVerdict{true, 25.0, 0.0}),
              "Launcher 2026.0.9: candidate, share 25 %, this install at 0");
}

TEST(LauncherCandidate, IsDecodedAndTakenByTheSameRule) {
    auto manifest = parse_launcher_manifest(
        R"({"version": "2026.0.8", "platforms": {"linux-x64": {"url": "old", "sha256": "aa", "size": 1}},
            "candidate": {"version": "2026.0.9", "platforms": {"linux-x64": {"url": "new", "sha256": "bb", "size": 2}},
                          "rollout": {"percent": 25}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_TRUE(manifest->candidate);
    EXPECT_EQ(manifest->candidate->rollout.percent, 25.0);
    const LauncherVersionManifest taken = apply_verdict(*manifest, RolloutVerdict{true, 25.0, 1.0});
    EXPECT_EQ(taken.platforms.at("linux-x64").url, "new");
    EXPECT_EQ(taken.version, "2026.0.9");

    // This candidate has no rollout, so it is set aside with a reason, just as in a release, and
    // the manifest is still read.
    auto broken = parse_launcher_manifest(
        R"({"version": "2026.0.8", "platforms": {}, "candidate": {"version": "2026.0.9", "platforms": {}}})");
    ASSERT_TRUE(broken) << broken.error();
    EXPECT_EQ(broken->candidate, std::nullopt);
    EXPECT_TRUE(broken->ignored_candidate);
}

}  // namespace
}  // namespace vdk
