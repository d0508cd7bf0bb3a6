// A staged rollout seen from a fleet: installs with known ids take the
// candidate exactly as their buckets say, come back when it is withdrawn,
// and pay nothing when it is promoted.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/local_state.hpp"
#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Simulates a fleet in which each install has its own home and an id fixed beforehand, so a test
// can work out which of them must take the candidate. serve writes the manifest with or without a
// candidate, seed_fleet plants the ids, start_fleet runs the launchers in batches and fleet_state
// reads back what each one recorded. The expected requests of a whole fleet are set before it
// starts, because the installs share one server. The two releases differ only in the backend, so
// that is all a change of release may cost.
constexpr const char* TOP = "1.2.0";
constexpr const char* CANDIDATE = "1.3.0";

// The rule worked out here on its own: the digest's first 8 bytes as a share.
double expected_bucket(const std::string& id, const std::string& version) {
    // The version is part of the hashed text, so an install's place differs from one candidate to
    // the next.
    const std::string hex = sha256_hex(id + ":" + version);
    std::uint64_t leading = 0;
    std::from_chars(hex.data(), hex.data() + 16, leading, 16);
    // Sixteen hex digits are 64 bits, scaled here to 0 up to 100. A digest beginning
    // 4000000000000000 is 2^62, a quarter of the range, so 25.0; with a share of 25 it stays out,
    // since the test asks for less than the share.
    return std::ldexp(static_cast<long double>(leading), -64) * 100.0L;
}

class RolloutTest : public LauncherE2ETest {
protected:
    RolloutTest() {
        serve_current_launcher();
        app_ = application();
        // The candidate's backend has a place of its own on the server.
        candidate_backend_ = backend("candidate");
        fs::create_directories(served() / "components/candidate");
        // Both backends are first written to the same place, so the candidate's file has to be
        // moved away before backend() is called again below.
        fs::rename(served() / "components/electron-backend.jar",
                   served() / "components/candidate/electron-backend.jar");
        // Both fields have to follow the move: the manifest sends the launcher to the URL, and the
        // expected requests use the path.
        candidate_backend_.served_path = "/components/candidate/electron-backend.jar";
        candidate_backend_.url = server_->url(candidate_backend_.served_path);
        top_backend_ = backend();
    }

    std::vector<ReleaseComponent> top() const { return {app_, top_backend_}; }
    std::vector<ReleaseComponent> candidate() const { return {app_, candidate_backend_}; }

    void serve(const nlohmann::ordered_json& rollout) {
        nlohmann::ordered_json manifest = release_json(top(), TOP);
        // A null rollout stands for a withdrawn candidate: the manifest then holds the top-level
        // release alone.
        if (!rollout.is_null()) {
            nlohmann::ordered_json offered = release_json(candidate(), CANDIDATE);
            offered["rollout"] = rollout;
            manifest["candidate"] = offered;
        }
        write_file(served() / "version.json", manifest.dump(2));
    }

    // 32 hex digits, the first half being n itself, so the ids are distinct. For n = 1 this is
    // 0000000000000001 followed by 9e3779b97f4a7c15. The unsigned product may wrap, which is well
    // defined.
    static std::string fleet_id(std::uint64_t n) { return fmt::format("{:016x}{:016x}", n, n * 0x9e3779b97f4a7c15ull); }
    fs::path fleet_home(std::size_t n) const { return home() / "fleet" / std::to_string(n); }

    // Each install begins with nothing but its id in state.json.
    void seed_fleet(std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) {
            write_file(fleet_home(n) / ".vellora-vdk-client/state.json",
                       R"({"components": {}, "installId": ")" + fleet_id(n) + R"("})");
        }
    }

    // Every install started once, a few at a time; each must start its application.
    std::vector<Run> start_fleet(std::size_t count) {
        std::vector<Run> runs(count);
        constexpr std::size_t AT_ONCE = 8;
        // 40 installs make five batches of eight; a fleet of three is one batch of three, cut by
        // the min.
        for (std::size_t first = 0; first < count; first += AT_ONCE) {
            std::vector<std::future<Run>> started;
            for (std::size_t n = first; n < std::min(count, first + AT_ONCE); ++n) {
                // Without launch::async the call might be deferred until get() and the launchers
                // would run one after another.
                started.push_back(std::async(std::launch::async, [this, n] { return start_launcher_in_home(fleet_home(n)); }));
            }
            // get() waits for each launcher, so a batch is over before the next begins, and the
            // results keep the order of the installs.
            for (std::size_t i = 0; i < started.size(); ++i) runs[first + i] = started[i].get();
        }
        for (std::size_t n = 0; n < count; ++n) {
            EXPECT_EQ(runs[n].result.exit_code, 0) << n;
            // The applications of one batch share one record, and may trip over
            // each other writing it; the launcher itself must say nothing.
            EXPECT_EQ(runs[n].result.err.find("ERROR"), std::string::npos) << n << "\n" << runs[n].log;
        }
        return runs;
    }

    LocalState fleet_state(std::size_t n) const {
        return load_local_state(fleet_home(n) / ".vellora-vdk-client/state.json");
    }

    ReleaseComponent app_;
    ReleaseComponent top_backend_;
    ReleaseComponent candidate_backend_;
};

TEST_F(RolloutTest, FortyInstallsTakeTheCandidateAsTheirBucketsSayAndAllReturnWhenItIsWithdrawn) {
    constexpr std::size_t FLEET = 40;
    seed_fleet(FLEET);
    serve({{"percent", 25}});
    std::vector<bool> takes(FLEET);
    std::size_t cohort = 0;
    for (std::size_t n = 0; n < FLEET; ++n) {
        // Strictly less than the share: a bucket of exactly 25 does not take the candidate.
        takes[n] = expected_bucket(fleet_id(n), CANDIDATE) < 25.0;
        cohort += takes[n] ? 1 : 0;
        expect_requests(start_requests(takes[n] ? candidate() : top()));
    }
    // If all or none took the candidate, one branch of the checks below would go untested. The ids
    // are fixed, so the split is the same on every run.
    ASSERT_GT(cohort, 0u);
    ASSERT_LT(cohort, FLEET);

    const std::vector<Run> runs = start_fleet(FLEET);
    for (std::size_t n = 0; n < FLEET; ++n) {
        const LocalState state = fleet_state(n);
        EXPECT_EQ(state.install_id, fleet_id(n)) << n;
        EXPECT_EQ(state.app_version, takes[n] ? CANDIDATE : TOP) << n;
        EXPECT_EQ(state.components.at("backend").sha256, takes[n] ? candidate_backend_.sha256 : top_backend_.sha256);
        // Both texts stop before the install's own bucket, which differs from one install to the
        // next.
        const std::string line = takes[n] ? "Release 1.3.0: candidate, share 25 %, this install at "
                                          : "Release 1.2.0: candidate 1.3.0 not yet for this install (share 25 %";
        EXPECT_NE(runs[n].log.find(line), std::string::npos) << n << "\n" << runs[n].log;
        EXPECT_EQ(runs[n].log.find(fleet_id(n).substr(0, 9)), std::string::npos) << "the id's ninth digit logged";
    }

    // Withdrawn: the cohort takes the top-level release again, the others fetch nothing.
    serve(nullptr);
    for (std::size_t n = 0; n < FLEET; ++n) {
        // The application is the same in both releases, so the cohort fetches only the top-level
        // backend.
        expect_requests(start_requests(takes[n] ? std::vector<ReleaseComponent>{top_backend_} : std::vector<ReleaseComponent>{}));
    }
    start_fleet(FLEET);
    for (std::size_t n = 0; n < FLEET; ++n) {
        EXPECT_EQ(fleet_state(n).app_version, TOP) << n;
        EXPECT_EQ(fleet_state(n).components.at("backend").sha256, top_backend_.sha256) << n;
    }
}

TEST_F(RolloutTest, APromotedCandidateCostsItsCohortNothing) {
    constexpr std::size_t FLEET = 3;
    seed_fleet(FLEET);
    serve({{"percent", 100}});
    for (std::size_t n = 0; n < FLEET; ++n) expect_requests(start_requests(candidate()));
    start_fleet(FLEET);

    // Promotion puts the candidate's components at the top level with no candidate beside them.
    // Their hashes are those already installed, so only the manifests are asked for.
    nlohmann::ordered_json promoted = release_json(candidate(), CANDIDATE);
    write_file(served() / "version.json", promoted.dump(2));
    for (std::size_t n = 0; n < FLEET; ++n) expect_requests(start_requests());
    const std::vector<Run> runs = start_fleet(FLEET);
    for (std::size_t n = 0; n < FLEET; ++n) {
        EXPECT_EQ(fleet_state(n).app_version, CANDIDATE) << n;
        EXPECT_NE(runs[n].log.find("Nothing to download"), std::string::npos) << runs[n].log;
    }
}

TEST_F(RolloutTest, AScheduleNotYetBegunAndAMalformedCandidateLeaveTheTopLevelRelease) {
    seed_fleet(2);
    nlohmann::ordered_json manifest = release_json(top(), TOP);
    nlohmann::ordered_json offered = release_json(candidate(), CANDIDATE);
    // The schedule is valid but starts far in the future, so the share is 0 percent and no bucket
    // is below it.
    offered["rollout"] = {{"start", "2999-01-01T00:00:00Z"}, {"hours", 24}};
    manifest["candidate"] = offered;
    write_file(served() / "version.json", manifest.dump(2));
    expect_requests(start_requests(top()));
    Run scheduled = start_launcher_in_home(fleet_home(0));
    EXPECT_NE(scheduled.log.find("Release 1.2.0: candidate 1.3.0 not yet for this install (share 0 %"),
              std::string::npos) << scheduled.log;
    EXPECT_EQ(fleet_state(0).app_version, TOP);

    // This replaces the whole rollout object, so the earlier schedule is gone and the percentage
    // out of range is all that is left.
    manifest["candidate"]["rollout"] = {{"percent", 250}};
    write_file(served() / "version.json", manifest.dump(2));
    // An install that never met a usable candidate needs no id.
    fs::remove(fleet_home(1) / ".vellora-vdk-client/state.json");
    expect_requests(start_requests(top()));
    Run malformed = start_launcher_in_home(fleet_home(1));
    EXPECT_NE(malformed.log.find("WARN vdk_launcher: Ignoring the candidate release: `percent` must be from 0 to 100"),
              std::string::npos) << malformed.log;
    // The line break straight after the version shows that no remark about a candidate follows,
    // unlike in the scheduled case above.
    EXPECT_NE(malformed.log.find("Release 1.2.0\n"), std::string::npos) << malformed.log;
    EXPECT_EQ(fleet_state(1).app_version, TOP);
    // The start also recorded no new id, since no bucket had to be worked out.
    EXPECT_EQ(fleet_state(1).install_id, std::nullopt);
}

}  // namespace
}  // namespace vdk::test
