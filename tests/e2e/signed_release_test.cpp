// Signed releases, end to end: the launcher built with two test keys
// (vellora-vdk-client-keyed) against a release published by vdk-release
// --sign-key, and what it does when a manifest or its signature is not what
// the keys vouch for; a launcher that needs two of three keys
// (vellora-vdk-client-two-of-three). Also: a launcher built without keys
// never asks for a signature.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "e2e/signed_release_fixture.hpp"
#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

TEST_F(SignedReleaseTest, ASignedReleaseIsInstalledAndItsSerialsRecorded) {
    publish({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    expect_whole_install();

    const Run run = start();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher::version_check: version.json signed by key " +
                           openssl_key_id("first") + ", serial 42\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    const std::string state = read_file(install_root() / "state.json");
    EXPECT_TRUE(state.ends_with(",\n  \"versionSerial\": 42,\n  \"launcherSerial\": 42\n}")) << state;
}

// A manifest that does not verify is a manifest that could not be fetched:
// the cached installation starts and nothing is downloaded.
struct RefusedCase {
    std::string name;
    // Used for the second publish alone; the installation before it is signed by "first" with
    // serial 42 in each case.
    std::vector<std::string> publish_arguments;
    // Runs after the second publish, on its files. Left empty where the arguments alone get the
    // release refused.
    std::function<void(SignedReleaseTest&)> tamper;
    // The text expected right after "Cannot fetch version.json: " in the log. What follows it on
    // the line is not checked.
    std::string reason;
    // Lets GoogleTest print the case by its name instead of dumping the bytes of the struct.
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedReleaseTest : public SignedReleaseTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedReleaseTest, StartsTheCachedInstallationAndDownloadsNothing) {
    const RefusedCase& c = GetParam();
    install_release({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    const std::string state = read_file(install_root() / "state.json");
    // The next release changes a component; refused, it must not arrive.
    write_file(served() / components_[1].served_path.substr(1), "PK\x03\x04 a newer backend");
    publish(c.publish_arguments, "2.0.0");
    if (c.tamper) c.tamper(*this);
    expect_requests(manifest_requests());

    const Run run = start(installed_launcher());

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: " + c.reason), std::string::npos)
        << run.log;
    // The launcher manifest may have been accepted; the release was not.
    const std::string after = read_file(install_root() / "state.json");
    const auto serials = state.find("\"versionSerial\": 42,");
    ASSERT_NE(serials, std::string::npos) << state;
    EXPECT_EQ(after.substr(0, serials + 20), state.substr(0, serials + 20));
}

const std::string ANY_KEY_REASON = "no valid signature by a trusted key";

// Serial 50 is above the installed 42, so in the cases that use it the serial cannot be the cause
// of the refusal. LowerSerial uses 17 to make it the cause.
std::vector<RefusedCase> refused_cases() {
    const auto first = [] { return test_private_key("first").string(); };
    return {
        {"ByteChangedInManifest", {"--sign-key", first(), "--serial", "50"},
         [](SignedReleaseTest& t) { SignedReleaseTest::flip_byte(t.out() / "version.json", 3); }, ANY_KEY_REASON},
        {"ByteChangedInSignature", {"--sign-key", first(), "--serial", "50"},
         [](SignedReleaseTest& t) {
             // Inside the base64 text of the signature, before its closing quote.
             std::string sig = read_file(t.out() / "version.json.sig");
             // rfind finds the padding of the last signature in the file. The character just
             // before "==" carries only two bits of data, so the change is made five characters
             // back, in a full group of four where each bit counts.
             const auto at = sig.rfind("==\"") - 5;
             // Picks a character that surely differs from the old one and is still valid base64:
             // "A" becomes "B", anything else becomes "A".
             sig[at] = sig[at] == 'A' ? 'B' : 'A';
             write_file(t.out() / "version.json.sig", sig);
         },
         ANY_KEY_REASON},
        {"SignedByAKeyNotBuiltIn", {"--sign-key", test_private_key("stranger").string(), "--serial", "50"}, {},
         ANY_KEY_REASON},
        {"SignatureMissing", {"--serial", "50", "--sign-key", first()},
         [](SignedReleaseTest& t) { t.unpublish("version.json.sig"); },
         "version.json.sig returned HTTP 404 Not Found"},
        {"LowerSerial", {"--sign-key", first(), "--serial", "17"}, {}, "serial 17 is older than 42"},
        {"Expired", {"--sign-key", first(), "--serial", "50"},
         [](SignedReleaseTest& t) {
             // Re-signed by hand: vdk-release only writes expiry dates ahead.
             const fs::path manifest = t.out() / "version.json";
             std::string text = read_file(manifest);
             // The inserted text ends with a line break and two spaces, so "serial" moves to a
             // line of its own and the JSON stays well formed.
             text.insert(text.find("\"serial\""), "\"expires\": \"2020-01-31T00:00:00Z\",\n  ");
             write_file(manifest, text);
             // The changed text needs a new signature. With the old one the case would end in
             // ANY_KEY_REASON and never show the expiry.
             write_openssl_signature_file(manifest, {"first"});
         },
         "expired at 2020-01-31T00:00:00Z"},
    };
}

INSTANTIATE_TEST_SUITE_P(Manifests, RefusedReleaseTest, ::testing::ValuesIn(refused_cases()),
                         vdk::test::by_name);

TEST_F(SignedReleaseTest, AFirstStartWithARefusedManifestInstallsNothing) {
    publish({"--sign-key", test_private_key("stranger").string()});
    expect_requests(manifest_requests());

    const Run run = start();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "ERROR: Update failed: Internet connection required for first install.\n");
    EXPECT_FALSE(wait_for_app(std::chrono::milliseconds(300)));
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: " + ANY_KEY_REASON), std::string::npos)
        << run.log;
    for (const char* component : {"jre", "app", "ui", "java"}) EXPECT_FALSE(fs::exists(install_root() / component));
}

TEST_F(SignedReleaseTest, AReleaseSignedOnlyByTheSecondKeyIsAccepted) {
    publish({"--sign-key", test_private_key("second").string()});
    expect_whole_install();

    const Run run = start();

    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
}

TEST_F(SignedReleaseTest, ASignatureFileWithAForeignEntryBeforeAValidOneIsAccepted) {
    publish({"--sign-key", test_private_key("stranger").string(), "--sign-key", test_private_key("first").string()});
    expect_whole_install();

    const Run run = start();

    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
}

TEST_F(SignedReleaseTest, AnEqualSerialIsAcceptedAndAHigherOneRecordedOnAnUpToDateStart) {
    install_release({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    write_file(served() / components_[1].served_path.substr(1), "PK\x03\x04 a rebuilt backend");
    publish({"--sign-key", test_private_key("first").string(), "--serial", "42"}, "1.0.1");
    expect_backend_update();

    Run run = start(installed_launcher());

    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), "PK\x03\x04 a rebuilt backend");

    // Nothing changed but the serial: the higher one is still remembered.
    fs::remove(record_file());
    publish({"--sign-key", test_private_key("first").string(), "--serial", "43"}, "1.0.1");
    expect_requests(manifest_requests());
    run = start(installed_launcher());
    ASSERT_TRUE(wait_for_app()) << run.log;
    const std::string state = read_file(install_root() / "state.json");
    EXPECT_NE(state.find("\"versionSerial\": 43"), std::string::npos) << state;
    EXPECT_NE(state.find("\"launcherSerial\": 43"), std::string::npos) << state;
}

// The signature vouches for each component's size: a server that sends on
// past it is cut off at once, not resumed, and nothing of it is kept.
TEST_F(SignedReleaseTest, ABodyLongerThanItsSignedSizeIsCutOffAtOnceAndLeavesNothing) {
    publish({"--sign-key", test_private_key("first").string()});
    const std::string jre = component_paths()[0];
    const std::uint64_t size = fs::file_size(out() / fs::path(jre).filename());
    server_->set_fault(jre, {{"framing", "close"}, {"extra_bytes", 4096}});
    expect_requests(manifest_requests());
    expect_requests({jre});  // not resumed

    const Run run = start();

    EXPECT_EQ(run.result.err, "ERROR: Update failed: Failed to download Java Runtime: Download stream error: more "
                              "than the announced " + std::to_string(size) + " bytes\n");
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    EXPECT_FALSE(fs::exists(install_root() / "jre"));
    EXPECT_FALSE(app_started());
}

TEST_F(SignedReleaseTest, ACandidateIsCoveredByTheManifestsSignature) {
    install_release({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    publish({"--sign-key", test_private_key("first").string(), "--serial", "43", "--candidate", "--percent", "100"},
            "1.1.0");
    expect_requests(manifest_requests());
    Run run = start(installed_launcher());
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Release 1.1.0: candidate, share 100 %"), std::string::npos) << run.log;

    // A share changed without signing afresh is a manifest that does not verify.
    fs::remove(record_file());
    nlohmann::json manifest = nlohmann::json::parse(read_file(out() / "version.json"));
    manifest["candidate"]["rollout"]["percent"] = 0;
    write_file(out() / "version.json", manifest.dump(2));
    expect_requests(manifest_requests());
    run = start(installed_launcher());
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("candidate 1.1.0 not yet"), std::string::npos) << run.log;
}

TEST_F(SignedReleaseTest, ATamperedLauncherManifestDoesNotReplaceTheLauncher) {
    install_release({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    const std::string installed = read_file(installed_launcher());
    // A different launcher is published, but its manifest is altered after signing.
    publish_another_launcher("vellora-vdk-client", "tampered", "43");
    flip_byte(out() / "launcher-version.json", 3);
    expect_requests(manifest_requests());  // the manifests, and no launcher

    const Run run = start(installed_launcher());

    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot check launcher updates: " + ANY_KEY_REASON),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(installed_launcher()), installed);
}

// An old launcher manifest served beside a newer release that names a higher
// launcher serial is a rollback: refused before the launcher it names is
// fetched, and the floor recorded, so the next start refuses it outright.
TEST_F(SignedReleaseTest, AStaleLauncherManifestBesideANewerReleaseIsRefused) {
    install_release({"--sign-key", test_private_key("first").string(), "--serial", "50"});
    const std::string installed = read_file(installed_launcher());
    // Release 100 published another launcher; release 200 this one again.
    publish_another_launcher("vellora-vdk-client-100", "release 100", "100");
    const std::string stale = read_file(out() / "launcher-version.json");
    const std::string stale_signature = read_file(out() / "launcher-version.json.sig");
    publish({"--sign-key", test_private_key("first").string(), "--serial", "200"});
    EXPECT_NE(read_file(out() / "version.json").find("\"launcherSerial\": 200"), std::string::npos);
    write_file(out() / "launcher-version.json", stale);
    write_file(out() / "launcher-version.json.sig", stale_signature);
    expect_requests(manifest_requests());  // and not the older launcher

    Run run = start(installed_launcher());

    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot check launcher updates: serial 100 is older than 200, "
                           "which version.json names\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(installed_launcher()), installed);
    std::string state = read_file(install_root() / "state.json");
    EXPECT_TRUE(state.ends_with(",\n  \"versionSerial\": 200,\n  \"launcherSerial\": 200\n}")) << state;

    fs::remove(record_file());
    expect_requests(manifest_requests());
    run = start(installed_launcher());
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot check launcher updates: serial 100 is older than 200\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(installed_launcher()), installed);
}

// The signed size bounds the launcher's own download as it does a
// component's: a longer body is cut off at once, and the start goes on.
TEST_F(SignedReleaseTest, ALauncherBodyPastItsSignedSizeIsCutOffAndTheStartGoesOn) {
    install_release({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    const std::string installed = read_file(installed_launcher());
    const fs::path other = publish_another_launcher("vellora-vdk-client-next", "next release", "43");
    // The server sends 4 MiB more than was signed for.
    const fs::path body = out() / other.filename();
    write_file(body, read_file(body) + std::string(4 << 20, 'x'));
    expect_requests(manifest_requests());
    expect_requests({VENDOR + "/" + other.filename().string()});

    const Run run = start(installed_launcher());

    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Launcher download failed: Download stream error: more than the "
                           "announced " +
                           std::to_string(fs::file_size(other)) + " bytes\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(installed_launcher()), installed);
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
}

// A launcher that trusts "first", "second" and "third" and needs two of them
// on every manifest: the setup that keeps one stolen key from doing harm.
class TwoOfThreeLauncherTest : public SignedReleaseTest {
protected:
    TwoOfThreeLauncherTest() : SignedReleaseTest(VDK_TWO_OF_THREE_LAUNCHER_BINARY) {}

    // For {"first", "third"} and "42" this gives --serial 42 --sign-key <first> --sign-key
    // <third>. The serial stays text, so even the largest 64-bit value passes through unchanged.
    std::vector<std::string> signed_by(const std::vector<std::string>& names, const std::string& serial) const {
        std::vector<std::string> arguments = {"--serial", serial};
        for (const auto& name : names) {
            arguments.push_back("--sign-key");
            arguments.push_back(test_private_key(name).string());
        }
        return arguments;
    }
};

// The tests add a line break when they search for this, so nothing may follow it on the log line.
const std::string ONE_OF_TWO_REASON = "signed by 1 trusted key, 2 required";

TEST_F(TwoOfThreeLauncherTest, AFirstStartSignedByOneKeyInstallsNothing) {
    publish(signed_by({"second"}, "42"));
    expect_requests(manifest_requests());

    const Run run = start();

    EXPECT_EQ(run.result.err, "ERROR: Update failed: Internet connection required for first install.\n");
    EXPECT_FALSE(wait_for_app(std::chrono::milliseconds(300)));
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot check launcher updates: " + ONE_OF_TWO_REASON + "\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: " + ONE_OF_TWO_REASON + "\n"),
              std::string::npos)
        << run.log;
    for (const char* component : {"jre", "app", "ui", "java"}) EXPECT_FALSE(fs::exists(install_root() / component));
}

// Two keys publish; one stolen key can neither publish a release nor, with a
// serial no later release can pass, freeze the install where it is.
TEST_F(TwoOfThreeLauncherTest, TwoKeysPublishAndOneStolenKeyCanNeitherPublishNorFreeze) {
    publish(signed_by({"first", "third"}, "42"));
    expect_whole_install();
    Run run = start();
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher::version_check: version.json signed by keys " +
                           openssl_key_id("first") + ", " + openssl_key_id("third") + ", serial 42\n"),
              std::string::npos)
        << run.log;
    fs::remove(record_file());
    const std::string installed_state = read_file(install_root() / "state.json");

    write_file(served() / components_[1].served_path.substr(1), "PK\x03\x04 the thief's backend");
    publish(signed_by({"first"}, "18446744073709551615"), "6.6.6");
    expect_requests(manifest_requests());
    run = start(installed_launcher());
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: " + ONE_OF_TWO_REASON + "\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(install_root() / "state.json"), installed_state);
    fs::remove(record_file());

    write_file(served() / components_[1].served_path.substr(1), "PK\x03\x04 the vendor's backend");
    publish(signed_by({"second", "third"}, "43"), "2.0.0");
    expect_backend_update();
    run = start(installed_launcher());
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), "PK\x03\x04 the vendor's backend");
    const std::string state = read_file(install_root() / "state.json");
    EXPECT_TRUE(state.ends_with(",\n  \"versionSerial\": 43,\n  \"launcherSerial\": 43\n}")) << state;
}

// Runs the fixture with the launcher built without keys, against releases that are signed all the
// same.
class UnkeyedLauncherTest : public SignedReleaseTest {
protected:
    UnkeyedLauncherTest() : SignedReleaseTest(VDK_LAUNCHER_BINARY) {}
};

TEST_F(UnkeyedLauncherTest, NeverAsksForASignatureAndWritesTheUsualState) {
    publish({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    expect_requests({VENDOR + "/launcher-version.json", VENDOR + "/version.json"});
    expect_requests(whole_download_paths());

    const Run run = start();

    ASSERT_TRUE(wait_for_app()) << run.log;
    const std::string state = read_file(install_root() / "state.json");
    EXPECT_EQ(state.find("Serial"), std::string::npos) << state;
}

}  // namespace
}  // namespace vdk::test
