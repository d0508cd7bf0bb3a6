/*
 * Tests how the release manifest and the launcher manifest are fetched over HTTP and decoded,
 * using a real client against a local test server. The server hands out files from a temporary
 * directory, and VDK_UPDATE_URL points the client at it. Tests then replace a file, or set a fault
 * on one path, and check the error text, whose prefix tells a failed fetch from a failed parse.
 * Most failure cases loop over both documents, while the TLS test builds its own servers and
 * clients.
 */
#include <chrono>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_awaitable.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_certificates.hpp"
#include "version_check/unsigned_fetch.hpp"
#include "version_check/version_check.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr const char* RELEASE = R"({"version": "1.4.0", "platforms": {"linux-x64": {"components": [
    {"id": "jre", "version": "21", "url": "jre.tar.gz", "sha256": "aa", "size": 1, "type": "archive",
     "destination": "jre"}]}}})";
constexpr const char* LAUNCHER = R"({"version": "2026.0.9", "platforms": {"linux-x64":
    {"url": "vellora-vdk-client", "sha256": "bb", "size": 2}}})";

// Both manifests behave alike; each case runs for both documents.
struct Document {
    std::string name;
    // Drops the decoded value and keeps only success or the error text, so that two fetches with
    // different result types fit in one table.
    std::function<std::expected<void, std::string>(HttpClient&)> fetch;
};

std::vector<Document> documents() {
    return {
        {"version.json",
         [](HttpClient& client) -> std::expected<void, std::string> {
             auto result = test::run_awaitable(test::fetch_unsigned_version_manifest(client));
             if (!result) return std::unexpected(result.error());
             return {};
         }},
        {"launcher-version.json",
         [](HttpClient& client) -> std::expected<void, std::string> {
             auto result = test::run_awaitable(test::fetch_unsigned_launcher_manifest(client));
             if (!result) return std::unexpected(result.error());
             return {};
         }},
    };
}

// The members depend on their order: the server needs the directory, the client needs the pool,
// and the environment variable needs the server's address. Destruction runs backwards, so the
// variable is restored before the server goes away, and the pool outlives the client.
class ManifestFetchTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the files appear while the server is already up; no
    // request has been made by then.
    void SetUp() override {
        write_file(files / "updates" / "version.json", RELEASE);
        write_file(files / "updates" / "launcher-version.json", LAUNCHER);
    }

    test::TempDir files;
    asio::thread_pool pool{2};
    HttpClient client{pool};
    test::HttpServer server{files.path()};
    test::ScopedEnv base{"VDK_UPDATE_URL", server.url("/updates/")};
};

TEST_F(ManifestFetchTest, FetchesAndDecodesBothManifestsFromTheBaseAddress) {
    auto release = test::run_awaitable(test::fetch_unsigned_version_manifest(client));
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "1.4.0");
    EXPECT_EQ(release->platforms.at("linux-x64").components.at(0).id, "jre");

    auto launcher = test::run_awaitable(test::fetch_unsigned_launcher_manifest(client));
    ASSERT_TRUE(launcher) << launcher.error();
    EXPECT_EQ(launcher_platform_entry(*launcher), (LauncherPlatformEntry{"vellora-vdk-client", "bb", 2}));

    // Checks both the paths and their order: each document name is appended to the base path
    // "/updates/", with one request per fetch.
    EXPECT_EQ(server.request_paths(),
              (std::vector<std::string>{"/updates/version.json", "/updates/launcher-version.json"}));
    for (const auto& request : server.requests()) {
        // No conditional or cache headers: only what the client always sends.
        for (const auto& [name, value] : request.headers) {
            EXPECT_TRUE(name == "host" || name == "accept") << name << ": " << value;
        }
    }
}

TEST_F(ManifestFetchTest, StatusOutsideSuccessNamesCodeAndPhrase) {
    const struct {
        int status;
        // An empty string marks a status that counts as success, so that the failure is expected
        // from the body instead.
        std::string shown;
    } cases[] = {{404, "404 Not Found"}, {500, "500 Internal Server Error"}, {304, "304 Not Modified"},
                 {503, "503 Service Unavailable"}, {299, ""}, {420, "420 <unknown status code>"}};
    for (const auto& document : documents()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(document.name + " " + std::to_string(c.status));
            // The path is the same for each case of a document, so every new fault has to take the
            // place of the previous one.
            server.set_fault("/updates/" + document.name, {{"status", c.status}, {"body", "{}"}});
            auto result = document.fetch(client);
            if (c.shown.empty()) {
                // 299 is a success: the body "{}" is then no valid manifest.
                ASSERT_FALSE(result);
                EXPECT_TRUE(result.error().starts_with("Failed to parse " + document.name + ": "));
                continue;
            }
            ASSERT_FALSE(result);
            // For the first case this reads "version.json returned HTTP 404 Not Found". A code
            // without a known phrase, such as 420, still gets a placeholder text.
            EXPECT_EQ(result.error(), document.name + " returned HTTP " + c.shown);
        }
    }
}

TEST_F(ManifestFetchTest, BodyFailuresAreParseFailures) {
    // In order: nothing at all, a complete object with a second one behind it, an object that is
    // never closed, and a real manifest cut short, once with the default framing and once chunked.
    // The first 20 characters of RELEASE are {"version": "1.4.0", which is not a complete
    // document.
    const nlohmann::json faults[] = {
        {{"body", ""}},
        {{"body", "{\"version\": \"1\", \"platforms\": {}} {}"}},
        {{"body", "{\"version\": \"1\""}},
        {{"body", std::string(RELEASE)}, {"cut_after", 20}},
        {{"body", std::string(RELEASE)}, {"framing", "chunked"}, {"cut_after", 20}, {"chunk_size", 10}},
    };
    for (const auto& document : documents()) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(document.name + " " + fault.dump());
            server.set_fault("/updates/" + document.name, fault);
            auto result = document.fetch(client);
            ASSERT_FALSE(result);
            // A transfer that breaks off in the body is expected under the parse prefix too, not
            // under "Failed to fetch", which the tests below expect when no response can be had.
            EXPECT_TRUE(result.error().starts_with("Failed to parse " + document.name + ": ")) << result.error();
        }
    }
}

TEST_F(ManifestFetchTest, AnOversizedBodyIsRefusedWithoutReadingItAll) {
    // Valid JSON in shape, but far larger than any manifest.
    std::string huge = R"({"version": "1", "platforms": {}, "padding": ")" + std::string(17 * 1024 * 1024, 'x') + "\"}";
    for (const auto& document : documents()) {
        SCOPED_TRACE(document.name);
        // Overwrites the small manifest from SetUp, so the large body comes from an ordinary file
        // and not from a fault.
        write_file(files / "updates" / document.name, huge);
        auto result = document.fetch(client);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Failed to parse " + document.name + ": ")) << result.error();
    }
}

// Sent slowly enough to pass the stall limit for ever, a document is still
// given up once the document limit has passed, like a stalled one.
TEST_F(ManifestFetchTest, ATrickledDocumentFailsOnceTheDocumentLimitHasPassed) {
    HttpSettings settings;
    // Kept short so that the test ends soon; the fixture's client keeps the default settings,
    // hence a second client on the same pool.
    settings.document_limit = std::chrono::seconds(2);
    HttpClient quick(pool, settings);
    for (const auto& document : documents()) {
        SCOPED_TRACE(document.name);
        // Ten bytes every half second make about 40 bytes within the 2 second limit. Even the
        // shorter document, LAUNCHER, has 113 characters, so it needs 12 chunks and more than 5
        // seconds to arrive.
        server.set_fault("/updates/" + document.name, {{"chunk_size", 10}, {"chunk_delay", 0.5}});
        auto result = document.fetch(quick);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Failed to parse " + document.name + ": Operation timed out after "))
            << result.error();
    }
}

TEST_F(ManifestFetchTest, ManifestsWithoutContentLengthAreRead) {
    // Neither framing announces a length: one ends with a final chunk, the other when the
    // connection closes. Pieces of 7 bytes also split the JSON in the middle of its tokens.
    for (const char* framing : {"chunked", "close"}) {
        SCOPED_TRACE(framing);
        server.set_fault("/updates/version.json", {{"framing", framing}, {"chunk_size", 7}});
        auto release = test::run_awaitable(test::fetch_unsigned_version_manifest(client));
        ASSERT_TRUE(release) << release.error();
        EXPECT_EQ(release->version, "1.4.0");
    }
}

TEST_F(ManifestFetchTest, NoServerIsAFetchFailure) {
    // The variable still holds the old address, so the client tries a port where nothing listens
    // any more.
    server.stop();
    for (const auto& document : documents()) {
        SCOPED_TRACE(document.name);
        auto result = document.fetch(client);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Failed to fetch " + document.name + ": ")) << result.error();
        // The prefix alone is not enough; some reason must follow it.
        EXPECT_GT(result.error().size(), ("Failed to fetch " + document.name + ": ").size());
    }
}

TEST_F(ManifestFetchTest, RedirectsAreFollowedAndTheirCountIsBounded) {
    // The target lies outside "/updates/", so the fetch can only succeed by following the address
    // in the response.
    server.set_fault("/updates/version.json", {{"redirect", server.url("/elsewhere/version.json")}});
    write_file(files / "elsewhere" / "version.json", RELEASE);
    auto release = test::run_awaitable(test::fetch_unsigned_version_manifest(client));
    ASSERT_TRUE(release) << release.error();

    // Now the path redirects to itself, so only the client's own limit on redirects can end the
    // fetch.
    server.set_fault("/updates/version.json", {{"redirect", server.url("/updates/version.json")}});
    auto looping = test::run_awaitable(test::fetch_unsigned_version_manifest(client));
    ASSERT_FALSE(looping);
    EXPECT_TRUE(looping.error().starts_with("Failed to fetch version.json: ")) << looping.error();
}

// Does without the fixture because each half needs a server with its own certificate and a client
// with matching settings.
TEST(ManifestFetchTlsTest, SelfSignedServerIsRefusedAndATrustedTestRootIsAccepted) {
    test::TempDir files;
    test::TempDir certificates;
    write_file(files / "version.json", RELEASE);
    asio::thread_pool pool{2};

    const auto self_signed = test::make_self_signed_server_certificate(certificates / "self");
    test::HttpServer untrusted(files.path(), {self_signed.certificate, self_signed.key});
    {
        // The inner scope ends this client and restores the variable before the second half sets
        // it to the other server.
        test::ScopedEnv base("VDK_UPDATE_URL", untrusted.base_url());
        HttpClient client(pool);
        auto result = test::run_awaitable(test::fetch_unsigned_version_manifest(client));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Failed to fetch version.json: ")) << result.error();
        // The certificate is rejected during the handshake, before any HTTP request is sent, so
        // the server has no path on record.
        EXPECT_TRUE(untrusted.request_paths().empty());
    }

    const auto signed_files = test::make_ca_signed_server_certificate(certificates / "ca");
    test::HttpServer trusted(files.path(), {signed_files.certificate, signed_files.key});
    test::ScopedEnv base("VDK_UPDATE_URL", trusted.base_url());
    // The client is given the test authority's root certificate, which the server's certificate
    // chains to. Only with it can this fetch succeed, as the root is made for the test.
    HttpClient client(pool, HttpSettings{signed_files.ca_pem});
    auto result = test::run_awaitable(test::fetch_unsigned_version_manifest(client));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->version, "1.4.0");
}

}  // namespace
}  // namespace vdk
