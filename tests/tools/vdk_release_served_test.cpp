// vdk-release verify, sign and the upload plan: a signed release published by
// the real tool, served by a loopback server the way a host serves it (right,
// and with each hosting fault), and checked by `verify` as a launcher fetches it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "installer/fixtures.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/openssl_signing.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tools/release_tool.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Each test lets the release tool fill a temporary output folder, puts a loopback HttpServer over
// that folder and runs the tool's verify against the server's url. The fixture prepares the
// payloads and wraps these steps; the tests check exit status and output, or read the manifests
// and the upload plan back from disk. Order matters: publish first, because the manifest gives the
// payload names, then serve, set the advised headers, apply a fault, and verify last. Files may
// change while the server runs, since the tests expect a payload deleted later to be answered with
// 404.
constexpr const char* NO_CACHE = "no-cache";

class VdkReleaseServed : public ::testing::Test {
protected:
    VdkReleaseServed() {
        // The entries are written in Python syntax: the doubled backslash leaves an escape for the
        // bytes literal, while the plain newline separates two calls. The client lies at the
        // archive's root because the tool warns about an app component that lacks it there.
        make_zip(work_ / "app.zip", "f('vellora-vdk-client', b'#!/bin/sh\\n', 0o100755)\nf('page.html', b'" +
                                        std::string(4000, 'p') + "')");
        write_file(work_ / "launcher", "a launcher");
    }

    // Thirty days lies well beyond the week within which verify reports an expiry, so tests that
    // expect status 0 from verify can use the default; "3" falls inside it.
    ProcessResult publish(const std::string& expires_in_days = "30") {
        return run_release_tool({"--release", "1.0", "--out", out().string(), "-c",
                                 "id=app,file=" + (work_ / "app.zip").string() + ",destination=app", "--launcher",
                                 (work_ / "launcher").string(), "--sign-key", test_private_key("first").string(),
                                 "--expires-in", expires_in_days});
    }

    // Manifests and signatures served "no-cache", as the hosting rules ask.
    void serve_as_advised(HttpServer& server) {
        // These are server paths with a leading slash. Payloads are left out: their names change
        // with their content, so they need no such header.
        for (const char* path : {"/version.json", "/version.json.sig", "/launcher-version.json",
                                 "/launcher-version.json.sig"}) {
            // The fault hook serves here to set a response header, not to break anything.
            server.set_fault(path, {{"headers", {{"Cache-Control", NO_CACHE}}}});
        }
    }

    // Uses the public half of the key that publish signs with, so the signature check passes and a
    // problem line points at the hosting.
    ProcessResult verify(const HttpServer& server) {
        return run_release_tool({"verify", server.base_url(), "--key", test_public_key("first").string()});
    }

    // Reads the manifest anew at each call, so it follows the latest publish. The app is the sole
    // component, hence index 0. The url is relative: it can be joined to out() as it is, but needs
    // a "/" in front to serve as a server path.
    std::string app_url() const {
        const auto manifest = nlohmann::json::parse(read_file(out() / "version.json"));
        return manifest["platforms"]["linux-x64"]["components"][0]["url"].get<std::string>();
    }

    std::vector<std::string> plan_lines() const {
        std::istringstream plan(read_file(out() / "upload-plan.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(plan, line);) {
            // Comment lines are dropped and the rest keep their order, which the plan test
            // compares as a whole.
            if (!line.starts_with("#")) lines.push_back(line);
        }
        return lines;
    }

    // The constructor does not create this folder; it appears with the first publish.
    fs::path out() const { return work_ / "public"; }

    // googletest builds a new fixture object for each test, so no test sees another's release.
    TempDir work_;
};

TEST_F(VdkReleaseServed, AReleaseServedRightPasses) {
    ASSERT_EQ(publish().exit_code, 0);
    HttpServer server(out());
    serve_as_advised(server);
    const auto result = verify(server);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "Served right: " + server.base_url() + "\n");
}

// Each hosting fault gives its own line and exit status 1.
TEST_F(VdkReleaseServed, EachHostingFaultIsOneProblemLine) {
    // One round of the table below. The fault runs after publishing and after the advised headers
    // are set, so it can look up that round's payload or override a header.
    struct Case {
        const char* what;
        std::function<void(HttpServer&)> fault;
        std::string expires_in;
        std::string line;  // a regular expression for the one problem line
    };
    // The lambdas that touch files call app_url() only when they run; while the table is being
    // built there is no manifest to read. Two patterns hold derived numbers: "short" is 5 bytes,
    // hence Content-Length 5, and 3 days are 72 h less the time the test itself takes, hence
    // 7[0-2] h.
    const Case cases[] = {
        {"a signature cached for a year",
         [](HttpServer& server) {
             // Has to win over the no-cache header that serve_as_advised set for the same path,
             // which is why the fault is applied second.
             server.set_fault("/version.json.sig", {{"headers", {{"Cache-Control", "public, max-age=31536000"}}}});
         },
         "30", R"(.*/version\.json\.sig: Cache-Control "public, max-age=31536000" lets caches keep it for )"
               R"(31536000 s: it changes under its url and needs "no-cache".*)"},
        {"a missing file",
         [&](HttpServer&) { fs::remove(out() / app_url()); }, "30", R"(.*/app-[0-9a-f]{16}\.zip: HTTP 404.*)"},
        {"a wrong length",
         [&](HttpServer&) { write_file(out() / app_url(), "short"); }, "30",
         R"(.*/app-[0-9a-f]{16}\.zip: Content-Length 5, the manifest says [0-9]+)"},
        {"no range support",
         [&](HttpServer& server) { server.set_fault(std::string("/").append(app_url()), {{"ignore_ranges", true}}); }, "30",
         R"(.*/app-[0-9a-f]{16}\.zip: a range request \(bytes=[0-9]+-[0-9]+\) was answered HTTP 200 OK, not 206.*)"},
        {"an expiry within a week", [](HttpServer&) {}, "3",
         R"(.*/version\.json: expires at .*, in 7[0-2] h: sign the folder again.*)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier rounds deleted or overwrote a payload whose content-based name returns in this
        // round, so the folder is built from nothing each time.
        fs::remove_all(out());
        ASSERT_EQ(publish(c.expires_in).exit_code, 0);
        HttpServer server(out());
        serve_as_advised(server);
        c.fault(server);
        const auto result = verify(server);
        EXPECT_EQ(result.exit_code, 1) << result.out;
        std::vector<std::string> lines;
        std::istringstream text(result.out);
        for (std::string line; std::getline(text, line);) {
            // With a 3-day expiry the launcher manifest runs out too and gets a line of its own.
            // Dropping that line leaves the one the case describes.
            if (!line.contains("launcher-version.json: expires")) lines.push_back(line);
        }
        // An assertion rather than an expectation, because the next line reads lines[0].
        ASSERT_EQ(lines.size(), 1u) << result.out;
        // regex_match must cover the whole line, so the patterns spell out their open ends with
        // ".*".
        EXPECT_TRUE(std::regex_match(lines[0], std::regex("vdk-release: problem: " + c.line))) << lines[0];
    }
}

TEST_F(VdkReleaseServed, ASignatureByAnotherKeyIsAProblem) {
    ASSERT_EQ(publish().exit_code, 0);
    HttpServer server(out());
    serve_as_advised(server);
    // The release is signed with "first" and checked with "second": the signature is sound, but
    // not by a key the caller named.
    const auto result = run_release_tool({"verify", server.base_url(), "--key", test_public_key("second").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("/version.json.sig: does not verify version.json with the given keys: "),
              std::string::npos)
        << result.out;
}

// Payloads first, then each signature with its manifest, version.json last;
// content-named files may be cached for good, the rest not.
TEST_F(VdkReleaseServed, TheUploadPlanPutsPayloadsFirstAndTheReleaseManifestLast) {
    ASSERT_EQ(publish().exit_code, 0);
    const auto manifest = nlohmann::json::parse(read_file(out() / "launcher-version.json"));
    const std::string launcher = manifest["platforms"]["linux-x64"]["url"].get<std::string>();
    // A tab separates the path from its cache policy in each plan line.
    const std::string immutable = "\tpublic, max-age=31536000, immutable";
    EXPECT_EQ(plan_lines(), (std::vector<std::string>{
                                app_url() + immutable, app_url() + ".index.json" + immutable, launcher + immutable,
                                "launcher-version.json.sig\tno-cache", "launcher-version.json\tno-cache",
                                "version.json.sig\tno-cache", "version.json\tno-cache"}));

    // A candidate's files are planned too, before the manifests that name them.
    make_zip(work_ / "app.zip", "f('vellora-vdk-client', b'#!/bin/sh\\necho 2\\n', 0o100755)");
    // The changed script gives the archive a new digest and so a new url. The run names no
    // launcher, yet the plan below must still list the one already in the folder.
    const auto candidate =
        run_release_tool({"--release", "1.1", "--out", out().string(), "-c",
                          "id=app,file=" + (work_ / "app.zip").string() + ",destination=app", "--candidate",
                          "--percent", "10", "--sign-key", test_private_key("first").string()});
    ASSERT_EQ(candidate.exit_code, 0) << candidate.err;
    const auto lines = plan_lines();
    const auto release = nlohmann::json::parse(read_file(out() / "version.json"));
    const std::string candidate_url =
        release["candidate"]["platforms"]["linux-x64"]["components"][0]["url"].get<std::string>();
    // app_url() still gives the release's own payload, because the candidate sits under its own
    // key in the manifest.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         app_url() + immutable, app_url() + ".index.json" + immutable, candidate_url + immutable,
                         candidate_url + ".index.json" + immutable, launcher + immutable,
                         "launcher-version.json.sig\tno-cache", "launcher-version.json\tno-cache",
                         "version.json.sig\tno-cache", "version.json\tno-cache"}));

    // verify fetches the candidate's files as the share of installs taking it would.
    HttpServer server(out());
    serve_as_advised(server);
    EXPECT_EQ(verify(server).exit_code, 0);
    fs::remove(out() / candidate_url);
    const auto missing = verify(server);
    EXPECT_EQ(missing.exit_code, 1);
    // Comparing the full output also shows that the missing candidate payload is the one problem
    // reported.
    EXPECT_EQ(missing.out, "vdk-release: problem: " + server.url("/" + candidate_url) + ": HTTP 404 Not Found\n");
}

// sign: a new serial and expiry without publishing again; the folder still verifies.
TEST_F(VdkReleaseServed, SignRenewsAnExistingFolder) {
    ASSERT_EQ(publish("3").exit_code, 0);
    const std::string payload = read_file(out() / app_url());
    // The serial 9000000000 is above 4294967295, so it would not survive being held in 32 bits.
    const auto signed_again = run_release_tool({"sign", "--out", out().string(), "--sign-key",
                                                test_private_key("first").string(), "--serial", "9000000000",
                                                "--expires-in", "60"});
    ASSERT_EQ(signed_again.exit_code, 0) << signed_again.err;
    const auto release = nlohmann::json::parse(read_file(out() / "version.json"));
    EXPECT_EQ(release.at("serial"), 9000000000u);
    // The release manifest repeats the launcher manifest's serial, so signing has to renew both
    // together.
    EXPECT_EQ(release.at("launcherSerial"), 9000000000u);
    EXPECT_EQ(nlohmann::json::parse(read_file(out() / "launcher-version.json")).at("serial"), 9000000000u);
    const auto expires = parse_rfc3339(release.at("expires").get<std::string>());
    ASSERT_TRUE(expires);
    // One day of slack below the 60 asked for absorbs the time the run takes.
    EXPECT_GT(*expires, std::chrono::system_clock::now() + std::chrono::days(59));
    EXPECT_EQ(read_file(out() / app_url()), payload);

    HttpServer server(out());
    serve_as_advised(server);
    // Status 0 also proves the new expiry is in force: the original 3 days would have been
    // reported as a problem.
    const auto result = verify(server);
    EXPECT_EQ(result.exit_code, 0) << result.out;

    const auto without_key = run_release_tool({"sign", "--out", out().string()});
    EXPECT_EQ(without_key.exit_code, 2);
}

// A file taken from an earlier output folder already names its content: it
// keeps its name instead of getting a second digest.
TEST_F(VdkReleaseServed, RepublishingAContentNamedFileKeepsItsName) {
    ASSERT_EQ(publish().exit_code, 0);
    const std::string first = app_url();
    const fs::path again = work_ / "again";
    // The input is the published payload itself, under its content-based name, and goes to a
    // second folder so the first manifest stays as it was.
    const auto result = run_release_tool({"--release", "1.0", "--out", again.string(), "-c",
                                          "id=app,file=" + (out() / first).string() + ",destination=app"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto manifest = nlohmann::json::parse(read_file(again / "version.json"));
    EXPECT_EQ(manifest["platforms"]["linux-x64"]["components"][0]["url"], first);
}

}  // namespace
}  // namespace vdk::test
