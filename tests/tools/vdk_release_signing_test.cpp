// vdk-release --sign-key: signature files that the openssl command line
// verifies, serials and expiry in the manifests, and keys it must refuse
// before writing anything.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/rfc3339.hpp"
#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Runs the release binary with different signing options and checks what lands in the output
// folder. The fixture supplies one payload and a launcher, so a successful publish writes two
// manifests; signatures are then checked by the openssl command line, independently of the tool's
// own code. Tests of accepted options read the JSON back, while the refusal test looks at status
// 2, the message on standard error and the absence of the folder. Each test has its own temporary
// directory, and the output folder exists only once a publish has written it.
class VdkReleaseSigning : public ::testing::Test {
protected:
    VdkReleaseSigning() {
        write_file(work_ / "payload.bin", "payload");
        write_file(work_ / "launcher", "a launcher");
    }

    // Appends the caller's options to a fixed command that always includes --launcher. A test that
    // needs a release without a launcher must build its own command.
    ProcessResult publish(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {VDK_RELEASE_BINARY, "--release", "1.0", "--out", out().string(),
                                         "-c", "id=a,file=" + (work_ / "payload.bin").string() + ",destination=a",
                                         "--launcher", (work_ / "launcher").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ProcessOptions options;
        // Bounds the run, so a tool that hangs ends the test instead of blocking the suite.
        options.timeout = std::chrono::seconds(60);
        return run_process(argv, options);
    }

    fs::path out() const { return work_ / "public"; }

    TempDir work_;
};

TEST_F(VdkReleaseSigning, EverySignatureVerifiesWithOpenssl) {
    // Two keys in one run: each manifest must carry one signature per key, in the order the keys
    // were given.
    const auto result = publish({"--sign-key", test_private_key("first").string(), "--sign-key",
                                 test_private_key("second").string(), "--serial", "42", "--expires-in", "30"});
    ASSERT_EQ(result.exit_code, 0) << result.err;

    for (const char* manifest_name : {"version.json", "launcher-version.json"}) {
        const fs::path manifest = out() / manifest_name;
        const auto body = nlohmann::json::parse(read_file(manifest));
        EXPECT_EQ(body.at("serial"), 42);
        const auto expires = parse_rfc3339(body.at("expires").get<std::string>());
        ASSERT_TRUE(expires) << body.at("expires");
        // The cast drops the part of an hour already gone: just after publishing, 719 whole hours
        // remain, and 719 / 24 is 29.96. The tolerance of 0.1 day, or 2.4 h, covers that.
        const auto days_ahead = std::chrono::duration_cast<std::chrono::hours>(*expires - std::chrono::system_clock::now()).count() / 24.0;
        EXPECT_NEAR(days_ahead, 30.0, 0.1);

        const auto signatures = nlohmann::json::parse(read_file(fs::path(manifest.string() + ".sig")));
        ASSERT_EQ(signatures.at("signatures").size(), 2u);
        const char* names[] = {"first", "second"};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& entry = signatures["signatures"][i];
            EXPECT_EQ(entry.at("keyid"), openssl_key_id(names[i]));
            const auto raw = base64_decode(entry.at("sig").get<std::string>());
            // An Ed25519 signature is 64 bytes long. The first half of the condition stops the
            // size check from reading a failed decode.
            ASSERT_TRUE(raw && raw->size() == 64) << entry;
            const fs::path sig = work_ / "sig.bin";
            // openssl takes the signature as raw bytes from a file, so the decoded form is written
            // out; each round overwrites the last one.
            write_file(sig, std::string(raw->begin(), raw->end()));
            // The input is the manifest file as published, and -rawin hands openssl the message
            // itself rather than a digest. A signature over reformatted JSON would therefore fail
            // here.
            const std::string verified = run_openssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                                                      test_public_key(names[i]).string(), "-in", manifest.string(),
                                                      "-sigfile", sig.string()});
            EXPECT_NE(verified.find("Signature Verified Successfully"), std::string::npos) << verified;
        }
    }
}

// The release manifest names the serial of the launcher manifest published
// with it; without a launcher it has none to name.
TEST_F(VdkReleaseSigning, TheReleaseNamesTheLauncherSerialItWasPublishedWith) {
    ASSERT_EQ(publish({"--sign-key", test_private_key("first").string(), "--serial", "42"}).exit_code, 0);
    EXPECT_EQ(nlohmann::json::parse(read_file(out() / "version.json")).at("launcherSerial"), 42);
    EXPECT_EQ(nlohmann::json::parse(read_file(out() / "launcher-version.json")).at("serial"), 42);

    // Clears the first release, so the manifest read below can only come from the second run.
    fs::remove_all(out());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const auto without_launcher = run_process({VDK_RELEASE_BINARY, "--release", "1.0", "--out", out().string(), "-c",
                                               "id=a,file=" + (work_ / "payload.bin").string() + ",destination=a",
                                               "--sign-key", test_private_key("first").string()},
                                              options);
    ASSERT_EQ(without_launcher.exit_code, 0) << without_launcher.err;
    EXPECT_FALSE(nlohmann::json::parse(read_file(out() / "version.json")).contains("launcherSerial"));
}

TEST_F(VdkReleaseSigning, TheSerialDefaultsToTheCurrentUnixTime) {
    // Taken before the tool starts, so it is a lower bound for the serial.
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(publish({"--sign-key", test_private_key("first").string()}).exit_code, 0);
    const auto serial = nlohmann::json::parse(read_file(out() / "version.json")).at("serial").get<std::int64_t>();
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(serial, since_epoch);
    // Two minutes of room is twice the 60 s a run may take, so a slow machine does not fail the
    // test.
    EXPECT_LE(serial, since_epoch + 120);
    // An expiry is written only on request; signing alone does not add one.
    EXPECT_FALSE(nlohmann::json::parse(read_file(out() / "version.json")).contains("expires"));
}

TEST_F(VdkReleaseSigning, WithoutAKeyNothingIsSignedOrStamped) {
    ASSERT_EQ(publish({}).exit_code, 0);
    // Serials belong to signing: even with a launcher in the release, no serial and no reference
    // to one appears.
    EXPECT_FALSE(nlohmann::json::parse(read_file(out() / "version.json")).contains("serial"));
    EXPECT_FALSE(nlohmann::json::parse(read_file(out() / "version.json")).contains("launcherSerial"));
    EXPECT_FALSE(fs::exists(out() / "version.json.sig"));
    EXPECT_FALSE(fs::exists(out() / "launcher-version.json.sig"));
}

TEST_F(VdkReleaseSigning, RefusesKeysItCannotSignWithAndWritesNothing) {
    // A well-formed private key of the wrong kind, which separates the key type check from the
    // check that the file holds a private key at all.
    run_openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                 (work_ / "ec.key").string()});
    write_file(work_ / "garbage.key", "not a key\n");
    // The message is a part of standard error that must appear, not the whole text.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The second row puts a usable key before a bad one: the tool must look at all its keys before
    // it writes. The rows with --serial or --expires-in alone show that neither option is ignored
    // when there is nothing to sign.
    const Case cases[] = {
        {{"--sign-key", (work_ / "ec.key").string()}, "is not an Ed25519 key"},
        {{"--sign-key", test_private_key("first").string(), "--sign-key", (work_ / "ec.key").string()},
         "is not an Ed25519 key"},
        {{"--sign-key", test_public_key("first").string()}, "is not a private key"},
        {{"--sign-key", (work_ / "garbage.key").string()}, "is not a private key"},
        {{"--sign-key", (work_ / "missing.key").string()}, "missing.key"},
        {{"--serial", "42"}, "need --sign-key"},
        {{"--expires-in", "30"}, "need --sign-key"},
        {{"--sign-key", test_private_key("first").string(), "--expires-in", "0"}, "expires-in"},
    };
    for (const auto& c : cases) {
        const auto result = publish(c.arguments);
        // The last argument is printed to tell which row failed.
        EXPECT_EQ(result.exit_code, 2) << c.arguments.back();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // No cleanup is needed between rows, because a refused run leaves no folder. If one row
        // did write, the rows after it would fail here too.
        EXPECT_FALSE(fs::exists(out())) << "nothing is written for a refused key";
    }
}

}  // namespace
}  // namespace vdk::test
