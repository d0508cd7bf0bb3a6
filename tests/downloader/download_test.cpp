/*
 * Runs the downloader against local HTTP servers that misbehave on demand and checks what comes
 * back. A typical test puts content behind a URL, attaches a fault to that path, downloads into
 * the output directory, then compares the returned result with the bytes on disk, the recorded
 * progress calls and the requests the server saw. The fixture's server, its served directory and
 * the output directory are shared by the helpers within a test, so a fault has to be set before
 * the download it should affect. The HTTPS test at the end builds its own client instead, because
 * it needs its own root certificate.
 */
#include "downloader/download.hpp"

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "downloader/download_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/tmpfs_mount.hpp"
#include "support/tls_certificates.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::payload;
using test::ProgressCall;
using test::read_file;
using test::sha256_hex;
using test::write_file;

using DownloadTest = test::DownloadFixture;

TEST_F(DownloadTest, StreamsFileReportsEveryChunkAndKeepsItWhenTheDigestMatches) {
    // 307217 bytes in 32 KiB pieces make nine full chunks and a last one of 12305 bytes. The odd
    // 17 bytes keep the body off a chunk boundary, and the short delay between chunks keeps them
    // from arriving as one read, which the check for more than one progress call relies on.
    const std::string content = payload(300 * 1024 + 17);
    const std::string url = serve("jre.tar.gz", content);
    server.set_fault("/jre.tar.gz", {{"chunk_size", 32 * 1024}, {"chunk_delay", 0.002}});
    const fs::path destination = out / "temp" / "jre.tar.gz";

    auto outcome = download(url, destination, sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(read_file(destination), content);
    ASSERT_GT(outcome.progress.size(), 1u);
    // Starting at zero with a strict comparison rules out empty reports as well as repeated ones:
    // received is a running sum, not the size of the latest chunk.
    std::uint64_t previous = 0;
    for (const auto& call : outcome.progress) {
        EXPECT_GT(call.received, previous);
        EXPECT_EQ(call.total, content.size());
        previous = call.received;
    }
    EXPECT_EQ(outcome.progress.back().received, content.size());
}

TEST_F(DownloadTest, WithoutContentLengthEveryCallReportsTotalZero) {
    const std::string content = payload(200 * 1024 + 3);
    // With chunked framing the end of the body is marked in the stream, and with close it is the
    // end of the connection. In both the size is unknown up front, which progress reports as a
    // total of 0.
    for (const char* framing : {"chunked", "close"}) {
        SCOPED_TRACE(framing);
        const std::string url = serve("app.zip", content);
        server.set_fault("/app.zip", {{"framing", framing}, {"chunk_size", 16 * 1024}, {"chunk_delay", 0.002}});
        // A directory per framing keeps the two results apart, so the second round cannot pass by
        // reading the first round's file.
        auto outcome = download(url, out / framing / "app.zip", sha256_hex(content));

        ASSERT_TRUE(outcome.result) << outcome.result.error();
        ASSERT_FALSE(outcome.progress.empty());
        // The total stays 0 up to the last call, even though the full size is known by then, so a
        // progress display must not divide by it.
        for (const auto& call : outcome.progress) EXPECT_EQ(call.total, 0u);
        EXPECT_EQ(outcome.progress.back().received, content.size());
        EXPECT_EQ(read_file(out / framing / "app.zip"), content);
    }
}

TEST_F(DownloadTest, NonSuccessStatusCreatesNoFileAndLeavesAnOlderOneAlone) {
    // 304 is a failure here like 404 and 500, since it brings no body to store. 599 has no
    // standard reason phrase, so it pins the placeholder text used in its place.
    const struct {
        int status;
        std::string message;
    } cases[] = {
        {404, "Download returned HTTP 404 Not Found"},
        {500, "Download returned HTTP 500 Internal Server Error"},
        {304, "Download returned HTTP 304 Not Modified"},
        {599, "Download returned HTTP 599 <unknown status code>"},
    };
    const fs::path older = out / "older.bin";
    write_file(older, "previous download");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The body of the error response must reach neither the disk nor the progress calls.
        server.set_fault("/file.bin", {{"status", c.status}, {"body", "error page"}});
        const fs::path fresh = out / ("fresh" + std::to_string(c.status)) / "file.bin";

        auto outcome = download(server.url("/file.bin"), fresh, "");
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error(), c.message);
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_TRUE(outcome.progress.empty());

        // The second download aims at a file that already exists. It must keep its old content, so
        // the destination may be touched only once the status is known to be a success.
        auto again = download(server.url("/file.bin"), older, "");
        EXPECT_EQ(again.result.error(), c.message);
        EXPECT_EQ(read_file(older), "previous download");
    }
}

// A server that ignores ranges sends the same first bytes on every resume;
// after the third the download gives up and keeps what it has.
TEST_F(DownloadTest, ABodyThatKeepsBreakingOffFailsAfterThreeResumesAndKeepsItsPartialFile) {
    const std::string content = payload(256 * 1024);
    const std::string url = serve("backend.jar", content);
    // The content is 262144 bytes, but the connection breaks after 100000, which is five chunks of
    // 20000. Because ranges are ignored, a resume starts again at byte 0 and never gets past the
    // same point.
    server.set_fault("/backend.jar", {{"cut_after", 100000}, {"chunk_size", 20000}, {"ignore_ranges", true}});
    const fs::path destination = out / "backend.jar";

    auto outcome = download(url, destination, sha256_hex(content));

    ASSERT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.result.error().starts_with("Download stream error: ")) << outcome.result.error();
    // One first request plus three resumes.
    EXPECT_EQ(server.request_paths().size(), 4u);
    ASSERT_TRUE(fs::exists(destination));
    // The repeated bytes must not be appended: after four attempts the file holds the first 100000
    // bytes once, not 400000.
    EXPECT_EQ(read_file(destination), content.substr(0, 100000));
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back().received, 100000u);
}

TEST_F(DownloadTest, WithoutAResponseTheRequestFailedAndNoFileIsMade) {
    // Starting a server and stopping it again yields a well-formed URL whose port has no listener
    // left, so the connection fails without a guessed port number.
    test::HttpServer gone(files.path());
    const std::string unreachable = gone.url("/file.bin");
    gone.stop();
    write_file(files / "file.bin", "content");
    const std::string urls[] = {
        unreachable,
        "not a url",
        "ftp://127.0.0.1:" + std::to_string(server.port()) + "/file.bin",
        "file://" + (files / "file.bin").string(),
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        const fs::path destination = out / "file.bin";
        auto outcome = download(url, destination, "");
        ASSERT_FALSE(outcome.result);
        EXPECT_TRUE(outcome.result.error().starts_with("Download request failed: ")) << outcome.result.error();
        // The prefix alone is not enough; some reason has to follow it.
        EXPECT_GT(outcome.result.error().size(), std::string("Download request failed: ").size());
        EXPECT_FALSE(fs::exists(destination));
    }
    // The ftp URL carries the port of the running server, so this also shows that no HTTP request
    // was sent there under the wrong scheme.
    EXPECT_TRUE(server.request_paths().empty());
}

TEST_F(DownloadTest, ASlowServerIsWaitedFor) {
    const std::string content = payload(3000);
    const std::string url = serve("slow.bin", content);
    // The delays add up to about two seconds for 3000 bytes in three chunks, and neither the late
    // start nor the gaps may count as a failure.
    server.set_fault("/slow.bin", {{"delay", 1.5}, {"chunk_size", 1000}, {"chunk_delay", 0.3}});

    auto outcome = download(url, out / "slow.bin", sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    // A chunk per report, unless a loaded machine read two chunks at once.
    ASSERT_GE(outcome.progress.size(), 1u);
    EXPECT_LE(outcome.progress.size(), 3u);
    EXPECT_EQ(outcome.progress.back().received, 3000u);
    EXPECT_EQ(outcome.progress.back().total, 3000u);
}

TEST_F(DownloadTest, FollowsARedirectToAnotherPortAndHashesTheFinalBody) {
    test::TempDir other_files;
    test::HttpServer other(other_files.path());
    const std::string content = payload(70000);
    write_file(other_files / "real.zip", content);
    // The redirect response has a body of its own. If it were hashed or written, the digest and
    // content checks below would fail.
    server.set_fault("/ui.zip", {{"redirect", other.url("/real.zip")}, {"body", "moved"}});

    auto outcome = download(server.url("/ui.zip"), out / "ui.zip", sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(read_file(out / "ui.zip"), content);
    // The two servers keep separate request logs, so together these lines show one request to
    // each: the redirect was followed once and the target was not fetched twice.
    EXPECT_EQ(server.request_paths(), std::vector<std::string>{"/ui.zip"});
    EXPECT_EQ(other.request_paths(), std::vector<std::string>{"/real.zip"});
}

TEST_F(DownloadTest, EndlessRedirectsFailAsARequestFailure) {
    server.set_fault("/loop", {{"redirect", server.url("/loop")}});

    auto outcome = download(server.url("/loop"), out / "loop.bin", "");

    ASSERT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.result.error().starts_with("Download request failed: ")) << outcome.result.error();
    // The first request plus ten followed redirects; the next redirect ends the download.
    EXPECT_EQ(server.request_paths().size(), 11u);
    EXPECT_FALSE(fs::exists(out / "loop.bin"));
}

TEST_F(DownloadTest, ARedirectToAnotherSchemeIsRefused) {
    // The target is a path that a Unix system normally has, so the refusal has to come from the
    // scheme and not from a missing file.
    server.set_fault("/file.bin", {{"redirect", "file:///etc/passwd"}});

    auto outcome = download(server.url("/file.bin"), out / "file.bin", "");

    ASSERT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.result.error().starts_with("Download request failed: ")) << outcome.result.error();
    EXPECT_FALSE(fs::exists(out / "file.bin"));
}

TEST_F(DownloadTest, DigestMismatchDeletesTheFile) {
    const std::string content = payload(5000);
    const std::string actual = sha256_hex(content);
    std::string upper = actual;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string url = serve("pkcs11.so", content);
    // The digest is compared as exact text: upper-case hex digits or a trailing space are a
    // mismatch even though they describe the same hash. The message repeats the expected text
    // unchanged.
    for (const std::string& expected : {std::string(64, '0'), upper, std::string(), actual + " "}) {
        SCOPED_TRACE(expected);
        const fs::path destination = out / "pkcs11.so";

        auto outcome = download(url, destination, expected);

        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error(), "SHA256 mismatch: expected " + expected + ", got " + actual);
        EXPECT_FALSE(fs::exists(destination));
        // The digest is only complete after the last byte, so progress has already reached the
        // full size when the mismatch is found. A finished progress count is therefore no sign of
        // success.
        EXPECT_EQ(outcome.progress.back().received, content.size());
    }
}

TEST_F(DownloadTest, EmptyBodyGivesAnEmptyFile) {
    const std::string url = serve("empty.bin", "");
    // The digest of zero bytes is still checked, so an empty body takes the same verification path
    // as a full one.
    const std::string empty_digest = sha256_hex("");

    auto outcome = download(url, out / "empty.bin", empty_digest);

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_TRUE(fs::exists(out / "empty.bin"));
    EXPECT_EQ(fs::file_size(out / "empty.bin"), 0u);
    // No bytes arrive, so no progress is reported; a caller must not wait for a last call to learn
    // that the download is done.
    EXPECT_TRUE(outcome.progress.empty());
}

TEST_F(DownloadTest, BytesBeyondTheAnnouncedLengthAreNotKept) {
    const std::string content = payload(4000);
    const std::string url = serve("short.bin", content);
    // The server announces 4000 bytes and sends 500 more. Reading stops at the announced length,
    // so the surplus reaches neither the file, the digest nor the progress count, and the download
    // succeeds.
    server.set_fault("/short.bin", {{"extra_bytes", 500}});

    auto outcome = download(url, out / "short.bin", sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(read_file(out / "short.bin"), content);
    EXPECT_EQ(outcome.progress.back(), (ProgressCall{content.size(), content.size()}));
}

// The manifest's size bounds the body: a longer one can never verify, so it
// is refused as soon as it is announced or sent, and nothing of it is kept.
TEST_F(DownloadTest, ABodyLongerThanTheSizeLimitFailsAtOnceAndLeavesNothing) {
    const std::string content = payload(200 * 1024);
    const std::string url = serve("endless.bin", content);
    const std::uint64_t limit = 64 * 1024;
    struct Case {
        const char* name;
        nlohmann::json fault;
    };
    // The body is 204800 bytes against a limit of 65536. In the first case the announced length
    // already shows the excess; in the other two it appears only while counting the bytes
    // received.
    const Case cases[] = {
        {"announced longer", nlohmann::json::object()},
        {"sent on without a length", {{"framing", "close"}}},
        {"sent on in chunks", {{"framing", "chunked"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_fault("/endless.bin", c.fault);
        // Emptying the log for each case makes the request count below belong to this case alone.
        server.clear_requests();
        const fs::path destination = out / "endless.bin";

        auto outcome = download(url, destination, sha256_hex(content), limit);

        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error(), "Download stream error: more than the announced 65536 bytes");
        EXPECT_EQ(server.request_paths().size(), 1u) << "not tried again";
        // Unlike a broken connection, which keeps its partial file, this failure leaves the
        // directory empty, because no resume could make the body fit.
        EXPECT_EQ(test::names_in(out.path()), std::vector<std::string>{}) << "no partial file, no record";
        // Progress may have been reported before the limit was hit, but never for bytes beyond it.
        for (const ProgressCall& call : outcome.progress) EXPECT_LE(call.received, limit);
    }

    // The chunked framing of the last case would otherwise still apply. The limit is inclusive: a
    // body of exactly that size is accepted.
    server.clear_faults();
    auto exact = download(url, out / "endless.bin", sha256_hex(content), content.size());
    ASSERT_TRUE(exact.result) << exact.result.error();
    EXPECT_EQ(read_file(out / "endless.bin"), content);
}

TEST_F(DownloadTest, FileSystemFailuresNameTheirPath) {
    const std::string content = payload(2 * 1024 * 1024 + 5);
    const std::string url = serve("big.bin", content);
    write_file(out / "plain-file", "x");
    fs::create_directories(out / "a-folder");

    // In the first case a regular file stands where a parent directory is needed, so the message
    // names the directory that could not be made. In the second the destination itself is a
    // directory, so the message names the destination.
    const struct {
        fs::path destination;
        std::string message;
    } cases[] = {
        {out / "plain-file" / "sub" / "big.bin",
         "Cannot create directory " + (out / "plain-file" / "sub").string() + ": Not a directory"},
        {out / "a-folder", "Cannot create file " + (out / "a-folder").string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        auto outcome = download(url, c.destination, sha256_hex(content));
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error(), c.message);
    }
}

// A small body waits in the file's buffer until the end, so a full disk
// shows first at the flush; the flush gives the space back too.
TEST_F(DownloadTest, AFailedFinalFlushIsAFlushError) {
    // The filler takes all 4096 bytes, so the disk has no room for data while a new, empty file
    // can still be created. The failure then comes from writing the content, not from opening the
    // file.
    test::TmpfsMount disk(out / "full-disk", 4096);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    write_file(disk.path() / "filler", std::string(4096, 'f'));
    const std::string url = serve("small.bin", payload(1000));
    const fs::path destination = disk.path() / "small.bin";

    auto outcome = download(url, destination, "");

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "Flush error: " + destination.string() + ": No space left on device");
    // The destination is gone as well, not left behind empty or cut short.
    EXPECT_EQ(test::names_in(disk.path()), std::vector<std::string>{"filler"});
}

// The destination is the launcher's own file: a link, a FIFO, a device or a
// second name found there is replaced, and whatever it led to is untouched.
TEST_F(DownloadTest, WhatStandsAtTheDestinationIsReplacedNeverWrittenThrough) {
    const std::string content = payload(3000);
    const std::string url = serve("app.zip", content);
    const fs::path victim = out / "victim";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    // Opening these in place would go wrong in different ways: the symbolic link and the hard link
    // would change the victim, the full device would refuse the data, and the FIFO would block a
    // writer until a reader appears.
    const Case cases[] = {
        {"a link to another file", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
        {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/full", at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a second name of another file", [&](const fs::path& at) { fs::create_hard_link(victim, at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim is rewritten for each case and before planting, because a hard link can be
        // made only to a file that exists.
        write_file(victim, "victim");
        const fs::path destination = out / "temp" / "app.zip";
        fs::create_directories(destination.parent_path());
        // Clears the previous case's download, since creating a link or FIFO fails on an existing
        // name. Removal acts on the name itself and does nothing if there is none.
        fs::remove(destination);
        c.plant(destination);

        auto outcome = download(url, destination, sha256_hex(content));

        ASSERT_TRUE(outcome.result) << outcome.result.error();
        // symlink_status looks at the entry itself. Plain status would follow a link and accept
        // one that leads to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
        EXPECT_EQ(read_file(destination), content);
        EXPECT_EQ(read_file(victim), "victim");
    }
}

TEST_F(DownloadTest, SendsOnlyTheDefaultAcceptHeader) {
    const std::string url = serve("file.bin", "abc");

    auto outcome = download(url, out / "file.bin", sha256_hex("abc"));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("accept"), "*/*");
    // The client does not introduce itself, and without Accept-Encoding it does not ask for
    // compression, which fits a digest taken over the bytes as served.
    EXPECT_FALSE(requests[0].headers.contains("user-agent"));
    EXPECT_FALSE(requests[0].headers.contains("accept-encoding"));
}

TEST_F(DownloadTest, ServedBytesAreKeptEvenWhenTheyClaimAContentEncoding) {
    const std::string content = payload(3000);  // not gzip data: decoding it would fail
    const std::string url = serve("data.gz", content);
    // The header claims gzip, but the digest and the file are both expected to match the raw
    // bytes, so the client must not decode on its own.
    server.set_fault("/data.gz", {{"headers", {{"Content-Encoding", "gzip"}}}});

    auto outcome = download(url, out / "data.gz", sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(read_file(out / "data.gz"), content);
}

TEST_F(DownloadTest, UpperCaseHttpProxyIsUsed) {
    // The lower-case variable is cleared so that only the upper-case one can supply the proxy, and
    // both no_proxy forms are cleared so that settings on the test machine cannot exempt the host.
    test::ScopedEnv lower("http_proxy", std::nullopt);
    test::ScopedEnv no_proxy("NO_PROXY", std::nullopt);
    test::ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
    test::ScopedEnv upper("HTTP_PROXY", server.base_url());
    const std::string content = payload(1000);
    write_file(files / "component.bin", content);

    // The proxy serves the path; the host is never looked up.
    auto outcome = download("http://updates.vellora.invalid/component.bin", out / "component.bin",
                            sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    // A client sends the absolute URL in its request line when it talks to a proxy, and only the
    // path when it talks to the host directly. The full URL in the log therefore proves the proxy
    // was used.
    EXPECT_EQ(server.request_paths(),
              std::vector<std::string>{"http://updates.vellora.invalid/component.bin"});
}

class HttpsDownloadTest : public ::testing::Test {
protected:
    test::TempDir files;
    test::TempDir out;
    test::TempDir certificates;
    // Declared last and so destroyed first: its threads are joined before the temporary
    // directories go away. The client that uses it is local to the test body and ends earlier
    // still.
    asio::thread_pool pool{2};
};

TEST_F(HttpsDownloadTest, TrustsAnAddedRootAndRefusesASelfSignedServer) {
    const std::string content = payload(40000);
    write_file(files / "app.zip", content);

    const auto signed_files = test::make_ca_signed_server_certificate(certificates / "ca");
    test::HttpServer trusted(files.path(), {signed_files.certificate, signed_files.key});
    // One client serves both halves of the test. It is given the root that signed the first
    // server's certificate, and nothing that vouches for the second.
    HttpClient client(pool, HttpSettings{signed_files.ca_pem});
    auto good = test::run_awaitable(
        download_file(client, trusted.url("/app.zip"), out / "app.zip", sha256_hex(content), std::nullopt, nullptr));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(read_file(out / "app.zip"), content);

    const auto self_signed = test::make_self_signed_server_certificate(certificates / "self");
    // This server offers the same file and the digest passed below is correct, so the certificate
    // is the only reason left for the download to fail.
    test::HttpServer untrusted(files.path(), {self_signed.certificate, self_signed.key});
    auto bad = test::run_awaitable(
        download_file(client, untrusted.url("/app.zip"), out / "other.zip", sha256_hex(content), std::nullopt,
                      nullptr));
    ASSERT_FALSE(bad);
    // A rejected certificate is reported like a server that never answered: the TLS handshake
    // fails before there is a response, so no file is created either.
    EXPECT_TRUE(bad.error().starts_with("Download request failed: ")) << bad.error();
    EXPECT_FALSE(fs::exists(out / "other.zip"));
}

}  // namespace
}  // namespace vdk
