// Signed releases, end to end: the launcher built with two test keys
// (vellora-vdk-client-keyed) against a release published by vdk-release
// --sign-key, and what it does when a manifest or its signature is not what
// the keys vouch for; a launcher that needs two of three keys
// (vellora-vdk-client-two-of-three). Also: a launcher built without keys
// never asks for a signature.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

const std::string VENDOR = "/vendor";

class SignedReleaseTest : public LauncherE2ETest {
public:
    // The published release folder, for the cases that alter it.
    fs::path out() const { return served() / VENDOR.substr(1); }

    // Takes a published file away; the launcher is meant to meet a 404 for it.
    void unpublish(const std::string& name) {
        fs::remove(out() / name);
        server_->expect_missing(VENDOR + "/" + name);
    }

    static void flip_byte(const fs::path& file, std::size_t from_end) {
        std::string bytes = read_file(file);
        bytes[bytes.size() - from_end] ^= 0x01;
        write_file(file, bytes);
    }

protected:
    explicit SignedReleaseTest(fs::path launcher = VDK_KEYED_LAUNCHER_BINARY) : launcher_(std::move(launcher)) {
        fs::copy_file(launcher_, downloaded_launcher(), fs::copy_options::overwrite_existing);
    }

    std::string base_url() const { return server_->base_url() + VENDOR; }

    // Publishes the four components (and this launcher) with vdk-release and
    // the given extra arguments (--sign-key, --serial ...).
    void publish(const std::vector<std::string>& extra, const std::string& release = "1.0.0") {
        if (components_.empty()) components_ = {java_runtime(), backend(), application(), interface()};
        // Bare file names, so the expected requests follow from the files.
        std::vector<std::string> argv = {VDK_RELEASE_BINARY, "--release", release, "--out", out().string(),
                                         "--launcher", launcher_.string(), "--plain-urls"};
        for (const auto& c : components_) {
            argv.push_back("-c");
            argv.push_back("id=" + c.id + ",file=" + (served() / c.served_path.substr(1)).string() +
                           ",destination=" + c.destination);
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        run_tool(argv, root_.path());
    }

    Run start(std::optional<fs::path> executable = std::nullopt) { return start_launcher(executable, base_url()); }

    // A first start of a correctly signed release.
    void install_release(const std::vector<std::string>& extra) {
        publish(extra);
        expect_whole_install();
        ASSERT_EQ(start().result.exit_code, 0);
        ASSERT_TRUE(wait_for_app());
        fs::remove(record_file());
    }

    Paths manifest_requests() const {
        return {VENDOR + "/launcher-version.json", VENDOR + "/launcher-version.json.sig", VENDOR + "/version.json",
                VENDOR + "/version.json.sig"};
    }
    Paths component_paths() const {
        Paths paths;
        for (const auto& c : components_) paths.push_back(VENDOR + "/" + fs::path(c.served_path).filename().string());
        return paths;
    }
    // What a start that downloads every component whole asks for besides the
    // manifests: each component, and each ZIP's index first (vdk-release
    // writes one; it tells the free-space check what the archive unpacks to).
    Paths whole_download_paths() const {
        Paths paths;
        for (const std::string& path : component_paths()) {
            if (path.ends_with(".zip")) paths.push_back(path + ".index.json");
            paths.push_back(path);
        }
        return paths;
    }
    // A start that verifies both manifests and downloads every component.
    void expect_whole_install() {
        expect_requests(manifest_requests());
        expect_requests(whole_download_paths());
    }
    // A start that verifies both manifests and updates the backend alone.
    void expect_backend_update() {
        expect_requests(manifest_requests());
        expect_requests({component_paths()[1]});
    }

    fs::path launcher_;
    std::vector<ReleaseComponent> components_;
};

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
    std::vector<std::string> publish_arguments;
    std::function<void(SignedReleaseTest&)> tamper;
    std::string reason;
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

std::vector<RefusedCase> refused_cases() {
    const auto first = [] { return test_private_key("first").string(); };
    return {
        {"ByteChangedInManifest", {"--sign-key", first(), "--serial", "50"},
         [](SignedReleaseTest& t) { SignedReleaseTest::flip_byte(t.out() / "version.json", 3); }, ANY_KEY_REASON},
        {"ByteChangedInSignature", {"--sign-key", first(), "--serial", "50"},
         [](SignedReleaseTest& t) {
             // Inside the base64 text of the signature, before its closing quote.
             std::string sig = read_file(t.out() / "version.json.sig");
             const auto at = sig.rfind("==\"") - 5;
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
             text.insert(text.find("\"serial\""), "\"expires\": \"2020-01-31T00:00:00Z\",\n  ");
             write_file(manifest, text);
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
    const fs::path other = root_.path() / "other" / "vellora-vdk-client";
    write_file(other, installed + "tampered");
    launcher_ = other;
    publish({"--sign-key", test_private_key("first").string(), "--serial", "43"});
    flip_byte(out() / "launcher-version.json", 3);
    expect_requests(manifest_requests());  // the manifests, and no launcher

    const Run run = start(installed_launcher());

    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot check launcher updates: " + ANY_KEY_REASON),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(installed_launcher()), installed);
}

// A launcher that trusts "first", "second" and "third" and needs two of them
// on every manifest: the setup that keeps one stolen key from doing harm.
class TwoOfThreeLauncherTest : public SignedReleaseTest {
protected:
    TwoOfThreeLauncherTest() : SignedReleaseTest(VDK_TWO_OF_THREE_LAUNCHER_BINARY) {}

    std::vector<std::string> signed_by(const std::vector<std::string>& names, const std::string& serial) const {
        std::vector<std::string> arguments = {"--serial", serial};
        for (const auto& name : names) {
            arguments.push_back("--sign-key");
            arguments.push_back(test_private_key(name).string());
        }
        return arguments;
    }
};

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
