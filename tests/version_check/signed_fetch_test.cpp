// Fetching a manifest with release keys: the signature file comes from the
// address the launcher asked for, with the same client, and decides whether
// the manifest counts.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/openssl_signing.hpp"
#include "support/run_awaitable.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "version_check/version_check.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// The serial 42 is what the older-serial test measures against, and the "serial" key marks where
// another test inserts its extra member.
constexpr const char* RELEASE =
    "{\"version\": \"1.4.0\", \"serial\": 42, \"platforms\": {\"linux-x64\": {\"components\": []}}}";

class SignedFetchTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the directory already exists. The manifest
    // is written before it is signed, as the signature has to match the file's content.
    SignedFetchTest() {
        const fs::path manifest = files / "updates" / "version.json";
        test::write_file(manifest, RELEASE);
        test::write_openssl_signature_file(manifest, {"first"});
        pem_ = test::read_file(test::test_public_key("first"));
        // The view points into pem_, which is a member and so keeps the key text alive as long as
        // the fixture.
        const std::string_view key = pem_;
        trust_ = ReleaseTrust::from_pems(std::span(&key, 1));
    }

    // Runs the coroutine to its end and hands back its result. `highest` is the serial already
    // accepted, or nullopt when there is none.
    std::expected<AcceptedManifest<VersionManifest>, std::string> fetch(std::optional<std::uint64_t> highest) {
        return test::run_awaitable(fetch_version_manifest(client, trust_, highest));
    }

    // Declaration order matters here: the client needs the pool, the server needs the directory,
    // and the environment value needs the server's address. Destruction runs the other way, so the
    // client goes before its pool.
    test::TempDir files;
    asio::thread_pool pool{2};
    HttpClient client{pool};
    test::HttpServer server{files.path()};
    test::ScopedEnv base{"VDK_UPDATE_URL", server.url("/updates")};
    std::string pem_;
    ReleaseTrust trust_;
};

TEST_F(SignedFetchTest, TheSignatureComesFromTheAddressAskedForWhateverTheRedirects) {
    // No signature file is placed beside this copy, so deriving the signature's address from the
    // redirect target would make the fetch fail.
    test::write_file(files / "moved" / "version.json", RELEASE);
    server.set_fault("/updates/version.json", {{"redirect", server.url("/moved/version.json")}});

    auto accepted = fetch(std::nullopt);

    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->manifest.version, "1.4.0");
    EXPECT_EQ(accepted->serial, 42u);
    EXPECT_EQ(server.request_paths(), (Paths{"/updates/version.json", "/moved/version.json", "/updates/version.json.sig"}));
}

TEST_F(SignedFetchTest, ASignatureFileThatCannotBeFetchedRefusesTheManifest) {
    struct Case {
        nlohmann::json rule;
        std::string error;
    };
    // The three cases are a missing file, a well-formed file whose only signature names the
    // unknown key "x", and a body cut after 10 bytes, which surfaces as a parse error. Only the
    // start of each error is compared, because the parse error goes on with its own detail.
    const Case cases[] = {
        {{{"status", 404}}, "version.json.sig returned HTTP 404 Not Found"},
        {{{"body", "{\"signatures\": [{\"keyid\": \"x\", \"sig\": \"AAAA\"}]}"}}, "no valid signature by a trusted key"},
        {{{"cut_after", 10}, {"framing", "length"}}, "Failed to parse version.json.sig: "},
    };
    for (const auto& c : cases) {
        server.set_fault("/updates/version.json.sig", c.rule);
        auto accepted = fetch(std::nullopt);
        ASSERT_FALSE(accepted) << c.rule;
        EXPECT_TRUE(accepted.error().starts_with(c.error)) << accepted.error();
    }
}

TEST_F(SignedFetchTest, AnOlderSerialThanAcceptedIsRefused) {
    // 42 is below 43 and is refused, while an equal serial is accepted, so the same release can be
    // fetched again.
    auto refused = fetch(43);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "serial 42 is older than 43");
    EXPECT_TRUE(fetch(42));
}

// The launcher serial a signed release names is handed on; one that cannot
// be a serial refuses the release, as a damaged signed field does.
TEST_F(SignedFetchTest, TheNamedLauncherSerialIsHandedOnOrRefusesTheRelease) {
    EXPECT_EQ(fetch(std::nullopt)->launcher_serial, std::nullopt);
    struct Case {
        std::string member;
        std::string outcome;  // the serial, or the start of the error
    };
    const Case cases[] = {
        {"\"launcherSerial\": 200, ", "200"},
        {"\"launcherSerial\": \"200\", ", "launcherSerial: "},
        {"\"launcherSerial\": -1, ", "launcherSerial: "},
    };
    for (const Case& c : cases) {
        const fs::path manifest = files / "updates" / "version.json";
        // Starting from RELEASE each time keeps the members of earlier cases from piling up. The
        // changed text must be signed again, or the fetch would be refused over its signature and
        // not over the member under test.
        std::string text = RELEASE;
        text.insert(text.find("\"serial\""), c.member);
        test::write_file(manifest, text);
        test::write_openssl_signature_file(manifest, {"first"});
        auto accepted = fetch(std::nullopt);
        // An absent serial becomes "0", which matches none of the expected outcomes, so a dropped
        // member fails the case too.
        const std::string outcome = accepted ? std::to_string(accepted->launcher_serial.value_or(0)) : accepted.error();
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.member << ": " << outcome;
    }
    // Without keys it is an unknown key like any other.
    auto unsigned_fetch = test::run_awaitable(fetch_version_manifest(client, ReleaseTrust{}, std::nullopt));
    // The file on disk still holds the last case's launcherSerial of -1, which was refused with
    // keys and is now ignored.
    ASSERT_TRUE(unsigned_fetch) << unsigned_fetch.error();
    EXPECT_EQ(unsigned_fetch->launcher_serial, std::nullopt);
}

TEST_F(SignedFetchTest, WithoutKeysNoSignatureIsAskedFor) {
    // The accepted serial of 100 is above the manifest's 42 and would refuse it if keys were
    // present. Without them the serial is neither compared nor reported.
    auto accepted = test::run_awaitable(fetch_version_manifest(client, ReleaseTrust{}, 100));
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->serial, std::nullopt);
    EXPECT_EQ(server.request_paths(), (Paths{"/updates/version.json"}));
}

}  // namespace
}  // namespace vdk
