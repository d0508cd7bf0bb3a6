// vdk-release's staged rollout: a release published as the candidate of the
// folder's current one, its share changed, promoted or withdrawn, each step
// signed afresh when keys are given and refused on a signed folder without them.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every test gets a fresh work folder: payloads and launchers are written directly into it, and
// the tool publishes into its "public" subfolder. The helpers return the tool's result instead of
// checking it, so the same calls serve steps that must succeed and steps that must be refused.
class VdkReleaseRollout : public ::testing::Test {
protected:
    ProcessResult tool(std::vector<std::string> arguments) {
        // The list is taken by value, so the program's path can be put in front without touching
        // the caller's.
        arguments.insert(arguments.begin(), VDK_RELEASE_BINARY);
        ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        return run_process(arguments, options);
    }

    // Release `version` with one file component holding `content`, and the launcher `launcher`.
    ProcessResult publish(const std::string& version, const std::string& content, std::vector<std::string> extra = {}) {
        // The version is part of both file names, so the sources of 1.0 and 1.1 exist side by
        // side. They are written before the tool runs and remain even when it refuses the release.
        write_file(work_ / ("payload-" + version), content);
        write_file(work_ / ("launcher-" + version), "launcher " + version);
        std::vector<std::string> argv = {"--release", version, "--out", out().string(), "-c",
                                         "id=a,file=" + (work_ / ("payload-" + version)).string() + ",destination=a",
                                         "--launcher", (work_ / ("launcher-" + version)).string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return tool(argv);
    }

    // Read from disk on each call, so a check after a step sees what that step left behind.
    json manifest(const char* name = "version.json") const { return json::parse(read_file(out() / name)); }
    fs::path out() const { return work_ / "public"; }

    // Verifies the file as it is on disk now against the first signature listed beside it. A
    // signature left over from an earlier step would not match the changed bytes.
    void expect_signed_by_first(const char* name) {
        const fs::path file = out() / name;
        const json signatures = json::parse(read_file(fs::path(file.string() + ".sig")));
        // The signature is stored as base64 text, while openssl reads the raw bytes from a file,
        // hence the decoding and sig.bin.
        const auto raw = base64_decode(signatures.at("signatures").at(0).at("sig").get<std::string>());
        ASSERT_TRUE(raw);
        write_file(work_ / "sig.bin", std::string(raw->begin(), raw->end()));
        const std::string verified = run_openssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                                                  test_public_key("first").string(), "-in", file.string(), "-sigfile",
                                                  (work_ / "sig.bin").string()});
        EXPECT_NE(verified.find("Signature Verified Successfully"), std::string::npos) << name << ": " << verified;
    }

    TempDir work_;
};

// Follows one candidate from 5 percent to 25 and on to promotion. After each step both
// version.json and launcher-version.json are checked, since the two have to move together.
TEST_F(VdkReleaseRollout, ACandidateIsPublishedBesideTheCurrentReleaseAndItsShareChanged) {
    ASSERT_EQ(publish("1.0", "first").exit_code, 0);
    const auto candidate = publish("1.1", "second", {"--candidate", "--percent", "5"});
    ASSERT_EQ(candidate.exit_code, 0) << candidate.err;
    EXPECT_EQ(manifest()["version"], "1.0");
    EXPECT_EQ(manifest()["candidate"]["version"], "1.1");
    // The whole rollout object is compared, so an unexpected extra key would fail as well. The
    // outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(manifest()["candidate"]["rollout"], (json{{"percent", 5.0}}));
    EXPECT_EQ(manifest("launcher-version.json")["version"], "1.0");
    EXPECT_EQ(manifest("launcher-version.json")["candidate"]["version"], "1.1");
    EXPECT_EQ(manifest("launcher-version.json")["candidate"]["rollout"], (json{{"percent", 5.0}}));

    ASSERT_EQ(tool({"rollout", "--out", out().string(), "--percent", "25"}).exit_code, 0);
    EXPECT_EQ(manifest()["candidate"]["rollout"], (json{{"percent", 25.0}}));
    EXPECT_EQ(manifest("launcher-version.json")["candidate"]["rollout"], (json{{"percent", 25.0}}));

    ASSERT_EQ(tool({"promote", "--out", out().string()}).exit_code, 0);
    EXPECT_EQ(manifest()["version"], "1.1");
    EXPECT_FALSE(manifest().contains("candidate"));
    EXPECT_EQ(manifest("launcher-version.json")["version"], "1.1");
    EXPECT_FALSE(manifest("launcher-version.json").contains("candidate"));
    // The first promotion used up the candidate, so a second has nothing to act on and must exit
    // with 2.
    const auto again = tool({"promote", "--out", out().string()});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_NE(again.err.find("offers no candidate"), std::string::npos) << again.err;
}

TEST_F(VdkReleaseRollout, AScheduleIsPausedByAShareAndWithdrawalKeepsTheCurrentRelease) {
    ASSERT_EQ(publish("1.0", "first").exit_code, 0);
    ASSERT_EQ(publish("1.1", "second", {"--candidate", "--start", "2027-01-04T12:00:00Z", "--hours", "48"}).exit_code, 0);
    // A schedule alone carries no "percent"; the next step adds one.
    EXPECT_EQ(manifest()["candidate"]["rollout"], (json{{"start", "2027-01-04T12:00:00Z"}, {"hours", 48.0}}));
    ASSERT_EQ(tool({"rollout", "--out", out().string(), "--percent", "12.5"}).exit_code, 0);
    // The share joins the schedule instead of replacing it: start and hours are still there beside
    // the 12.5.
    EXPECT_EQ(manifest()["candidate"]["rollout"],
              (json{{"start", "2027-01-04T12:00:00Z"}, {"hours", 48.0}, {"percent", 12.5}}));
    ASSERT_EQ(tool({"withdraw", "--out", out().string()}).exit_code, 0);
    // Withdrawal removes only the candidate, leaving 1.0 as the current release.
    EXPECT_EQ(manifest()["version"], "1.0");
    EXPECT_FALSE(manifest().contains("candidate"));
    EXPECT_FALSE(manifest("launcher-version.json").contains("candidate"));
}

TEST_F(VdkReleaseRollout, RefusesARolloutItCannotPublishAndWritesNothing) {
    ASSERT_EQ(publish("1.0", "first").exit_code, 0);
    // Kept as raw text, so the comparisons below catch any change to the file, even one that would
    // parse to the same JSON.
    const std::string before = read_file(out() / "version.json");
    // The rows are, in order: no share or schedule at all, a share above 100, a start without
    // hours, a start that is not a time, and a length of zero hours.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--candidate"}, {"--candidate", "--percent", "101"},
          {"--candidate", "--start", "2027-01-04T12:00:00Z"}, {"--candidate", "--start", "soon", "--hours", "2"},
          {"--candidate", "--start", "2027-01-04T12:00:00Z", "--hours", "0"}}) {
        const auto refused = publish("1.1", "second", extra);
        // The number of arguments is printed on failure to help tell which row it was.
        EXPECT_EQ(refused.exit_code, 2) << extra.size();
        EXPECT_EQ(read_file(out() / "version.json"), before);
    }
    // The address of the component that 1.0 serves. Giving it to the candidate's different payload
    // would overwrite a file that current clients still fetch.
    const std::string live_url = manifest()["platforms"]["linux-x64"]["components"][0]["url"];
    // payload-1.1 already exists, because publish() wrote it in the loop above before each
    // refusal. The tool is called directly here, since publish() has no way to add a url to the
    // component.
    const auto clash = tool({"--release", "1.1", "--out", out().string(), "-c",
                             "id=a,file=" + (work_ / "payload-1.1").string() + ",destination=a,url=" + live_url,
                             "--candidate", "--percent", "5"});
    EXPECT_EQ(clash.exit_code, 2);
    EXPECT_NE(clash.err.find("would replace a file the current release serves"), std::string::npos) << clash.err;
    EXPECT_EQ(read_file(out() / "version.json"), before);
    // Nothing was ever published to this folder, so there is no current release for a candidate to
    // stand beside.
    const auto no_release = tool({"--release", "1.1", "--out", (work_ / "empty").string(), "-c",
                                  "id=a,file=" + (work_ / "payload-1.1").string() + ",destination=a", "--candidate",
                                  "--percent", "5"});
    EXPECT_EQ(no_release.exit_code, 2);
    EXPECT_NE(no_release.err.find("--candidate: Cannot read"), std::string::npos) << no_release.err;
}

// Uses a higher serial at each signed step, from 10 for the first release to 13 for the
// withdrawal, and checks the signature again after the changes.
TEST_F(VdkReleaseRollout, EveryStepIsSignedAfreshAndASignedFolderNeedsTheKeys) {
    const std::string key = test_private_key("first").string();
    ASSERT_EQ(publish("1.0", "first", {"--sign-key", key, "--serial", "10"}).exit_code, 0);
    ASSERT_EQ(publish("1.1", "second", {"--candidate", "--percent", "5", "--sign-key", key, "--serial", "11"}).exit_code, 0);
    // The serial is read from the top of the manifest, not from the candidate: publishing a
    // candidate raises it from 10 to 11.
    EXPECT_EQ(manifest()["serial"], 11);
    expect_signed_by_first("version.json");

    const std::string before = read_file(out() / "version.json");
    // The same kind of step that works on an unsigned folder, here without a key. It must be
    // refused and leave the manifest's bytes as they were.
    const auto unsigned_step = tool({"rollout", "--out", out().string(), "--percent", "50"});
    EXPECT_EQ(unsigned_step.exit_code, 2);
    EXPECT_NE(unsigned_step.err.find("is signed: give the release keys"), std::string::npos) << unsigned_step.err;
    EXPECT_EQ(read_file(out() / "version.json"), before);

    ASSERT_EQ(tool({"rollout", "--out", out().string(), "--percent", "50", "--sign-key", key, "--serial", "12"}).exit_code, 0);
    EXPECT_EQ(manifest()["serial"], 12);
    EXPECT_EQ(manifest()["candidate"]["rollout"]["percent"], 50.0);
    expect_signed_by_first("version.json");
    // A change of share rewrites the launcher's manifest too, so its signature has to be renewed
    // along with the other.
    expect_signed_by_first("launcher-version.json");
    // Taking a candidate back is also a change to the signed manifest, so it needs the key and a
    // new serial like the steps before it.
    ASSERT_EQ(tool({"withdraw", "--out", out().string(), "--sign-key", key, "--serial", "13"}).exit_code, 0);
    EXPECT_EQ(manifest()["serial"], 13);
    expect_signed_by_first("version.json");
}

}  // namespace
}  // namespace vdk::test
