// Downloads that break off, stall or meet a full disk, against the loopback
// server's real range support.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/download.hpp"
#include "downloader/download_fixture.hpp"
#include "downloader/resume_record.hpp"
#include "support/tmpfs_mount.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::payload;
using test::read_file;
using test::sha256_hex;
using test::write_file;

constexpr std::size_t MIB = 1024 * 1024;

std::vector<std::string> ranges_asked(const test::HttpServer& server) {
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) {
        auto found = request.headers.find("range");
        ranges.push_back(found == request.headers.end() ? "" : found->second);
    }
    return ranges;
}

std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Stalls end after 2 s instead of 30, so the tests need not wait.
HttpSettings quick_stall_settings() {
    HttpSettings settings;
    settings.stall = {1024, 2s};
    return settings;
}

class DownloadResumeTest : public test::DownloadFixture {
protected:
    HttpClient quick{pool, quick_stall_settings()};

    // A first download of `served` that breaks off after `kept` bytes and is
    // refused on its resume, leaving the partial file and its record, as a
    // launcher killed mid-download would. `expected` is the digest the caller
    // announces.
    void leave_partial(const std::string& name, const std::string& served, std::size_t kept,
                       const std::string& expected) {
        const std::string url = serve(name, served);
        server.set_fault("/" + name, nlohmann::json::array({{{"cut_after", kept}}, {{"status", 503}}}));
        auto first = download(url, out / name, expected);
        ASSERT_FALSE(first.result);
        ASSERT_EQ(first.result.error(), "Download returned HTTP 503 Service Unavailable");
        ASSERT_EQ(fs::file_size(out / name), kept);
        ASSERT_TRUE(fs::exists(resume_record_path(out / name)));
        server.clear_faults();
        server.clear_requests();
    }
};

TEST_F(DownloadResumeTest, ABodyCutAtHalfIsResumedInTheSameRunAndReportsTheWholeFile) {
    const std::string content = payload(2 * MIB + 99);
    const std::string url = serve("jre.tar.gz", content);
    server.set_fault("/jre.tar.gz", nlohmann::json::array({{{"cut_after", MIB}}, nlohmann::json::object()}));

    auto outcome = download(url, out / "jre.tar.gz", sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_TRUE(outcome.result->resumed);
    EXPECT_EQ(read_file(out / "jre.tar.gz"), content);
    EXPECT_EQ(ranges_asked(server), (std::vector<std::string>{"", "bytes=1048576-"}));
    const auto requests = server.requests();
    EXPECT_FALSE(requests[1].headers.at("if-range").empty());
    // Received counts the kept bytes too: it never goes back, and the total
    // is the whole file's.
    std::uint64_t previous = 0;
    for (const auto& call : outcome.progress) {
        EXPECT_GE(call.received, previous);
        EXPECT_EQ(call.total, content.size());
        previous = call.received;
    }
    EXPECT_EQ(outcome.progress.back().received, content.size());
    EXPECT_EQ(folder_listing(out.path()), std::vector<std::string>{"jre.tar.gz"}) << "no record left";
}

// What a download tells besides its progress, as it was told.
struct EventLog {
    std::mutex mutex;  // resumes are told on the transfer's thread
    std::vector<RetryNotice> retries;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> resumes;

    DownloadEvents events() {
        DownloadEvents events;
        events.retrying = [this](const RetryNotice& retry) {
            std::lock_guard lock(mutex);
            retries.push_back(retry);
        };
        events.resumed = [this](std::uint64_t kept, std::uint64_t size) {
            std::lock_guard lock(mutex);
            resumes.emplace_back(kept, size);
        };
        return events;
    }
};

TEST_F(DownloadResumeTest, EachRetryAndResumeIsToldAndOnlyTheBytesThatCameCount) {
    const std::string content = payload(2 * MIB + 99);
    const std::string url = serve("jre.tar.gz", content);
    server.set_fault("/jre.tar.gz", nlohmann::json::array({{{"cut_after", MIB}}, {{"cut_after", 100000}},
                                                           nlohmann::json::object()}));
    EventLog told;

    auto outcome = download(url, out / "jre.tar.gz", sha256_hex(content), std::nullopt, told.events());

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(outcome.result->fetched, content.size()) << "every byte came in this call, once";
    ASSERT_EQ(told.retries.size(), 2u);
    for (std::size_t i = 0; i < told.retries.size(); ++i) {
        EXPECT_EQ(told.retries[i].attempt, i + 1);
        EXPECT_EQ(told.retries[i].attempts, 3u);
        EXPECT_TRUE(told.retries[i].reason.starts_with("Download stream error: ")) << told.retries[i].reason;
    }
    // Each the random pause actually waited: up to 1 s, then up to 2 s.
    EXPECT_LE(told.retries[0].wait, 1s);
    EXPECT_LE(told.retries[1].wait, 2s);
    using Resume = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(told.resumes, (std::vector<Resume>{{MIB, content.size()}, {MIB + 100000, content.size()}}));
}

TEST_F(DownloadResumeTest, ALaterCallFetchesOnlyTheRest) {
    const std::string content = payload(MIB + 5000);
    leave_partial("app.zip", content, 600000, sha256_hex(content));
    EventLog told;

    auto outcome = download(server.url("/app.zip"), out / "app.zip", sha256_hex(content), std::nullopt, told.events());

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(outcome.result->fetched, content.size() - 600000);
    EXPECT_EQ(told.resumes, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{600000, content.size()}}));
    EXPECT_TRUE(told.retries.empty());
    EXPECT_EQ(read_file(out / "app.zip"), content);
    EXPECT_EQ(ranges_asked(server), std::vector<std::string>{"bytes=600000-"});
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_GT(outcome.progress.front().received, 600000u);
    EXPECT_EQ(folder_listing(out.path()), std::vector<std::string>{"app.zip"});
}

// Whatever the server makes of the range, the file ends up whole and right.
struct ResumeCase {
    const char* name;
    nlohmann::json fault;       // for the resume request
    bool change_served_copy;    // same bytes, new ETag and Last-Modified
    std::vector<std::string> ranges;
    bool resumed;  // the kept bytes stayed part of the file
};

class ResumeAnswerTest : public DownloadResumeTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeAnswerTest, EndsWithTheRightFile) {
    const ResumeCase& c = GetParam();
    const std::string content = payload(MIB, 777);
    leave_partial("ui.zip", content, 300000, sha256_hex(content));
    if (c.change_served_copy) {
        fs::last_write_time(files / "ui.zip", fs::last_write_time(files / "ui.zip") + 1h);
    }
    server.set_fault("/ui.zip", c.fault);

    auto outcome = download(server.url("/ui.zip"), out / "ui.zip", sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(outcome.result->resumed, c.resumed);
    EXPECT_EQ(read_file(out / "ui.zip"), content);
    EXPECT_EQ(ranges_asked(server), c.ranges);
    EXPECT_EQ(folder_listing(out.path()), std::vector<std::string>{"ui.zip"});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeAnswerTest,
    ::testing::Values(
        ResumeCase{"partial_content", nlohmann::json::object(), false, {"bytes=300000-"}, true},
        // 200: the body replaces the kept bytes instead of following them.
        ResumeCase{"whole_file_despite_the_range", {{"ignore_ranges", true}}, false, {"bytes=300000-"}, false},
        ResumeCase{"validator_changed", nlohmann::json::object(), true, {"bytes=300000-"}, false},
        // A 206 that does not start where the file ends is not appended.
        ResumeCase{"range_from_elsewhere", nlohmann::json::array({{{"headers", {{"Content-Range", "bytes 0-1/2"}}}},
                                                                  nlohmann::json::object()}),
                   false, {"bytes=300000-", ""}, false}),
    vdk::test::by_name);

TEST_F(DownloadResumeTest, ARecordForAnotherDigestOrAddressIsNotResumed) {
    const std::string old_content = payload(MIB, 1);
    const std::string new_content = payload(MIB, 2);
    const struct {
        const char* name;
        std::string path;  // what the second download asks for
        std::string content;
    } cases[] = {
        {"the release now announces another digest", "/backend.jar", new_content},
        {"the file now comes from another address", "/mirror/backend.jar", old_content},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        leave_partial("backend.jar", old_content, 400000, sha256_hex(old_content));
        write_file(files / c.path.substr(1), c.content);

        auto outcome = download(server.url(c.path), out / "backend.jar", sha256_hex(c.content));

        ASSERT_TRUE(outcome.result) << outcome.result.error();
        EXPECT_EQ(read_file(out / "backend.jar"), c.content);
        EXPECT_EQ(ranges_asked(server), std::vector<std::string>{""});
        EXPECT_EQ(folder_listing(out.path()), std::vector<std::string>{"backend.jar"});
        server.clear_requests();
    }
}

// The server's copy changed but still carries the old validator (a server
// that ignores If-Range): the spliced file fails its digest, and one download
// from zero repairs it.
TEST_F(DownloadResumeTest, ASplicedFileFailingItsDigestIsFetchedAgainWhole) {
    const std::string old_content = payload(MIB, 3);
    const std::string new_content = payload(MIB, 4);
    leave_partial("pkcs11.so", old_content, 400000, sha256_hex(new_content));
    write_file(files / "pkcs11.so", new_content);
    server.set_fault("/pkcs11.so", {{"ignore_if_range", true}});

    auto outcome = download(server.url("/pkcs11.so"), out / "pkcs11.so", sha256_hex(new_content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(read_file(out / "pkcs11.so"), new_content);
    EXPECT_EQ(ranges_asked(server), (std::vector<std::string>{"bytes=400000-", ""}));
}

// The server's file became shorter than what is kept: 416, then from zero.
TEST_F(DownloadResumeTest, AnUnsatisfiableRangeStartsOver) {
    const std::string long_content = payload(MIB, 5);
    const std::string short_content = payload(200000, 6);
    leave_partial("app.bin", long_content, 500000, sha256_hex(short_content));
    write_file(files / "app.bin", short_content);
    server.set_fault("/app.bin", {{"ignore_if_range", true}});

    auto outcome = download(server.url("/app.bin"), out / "app.bin", sha256_hex(short_content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(read_file(out / "app.bin"), short_content);
    EXPECT_EQ(ranges_asked(server), (std::vector<std::string>{"bytes=500000-", ""}));
}

// Every byte arrived but the check never ran: the file is judged on disk.
// Right, it needs no request at all; wrong, it is fetched again whole.
TEST_F(DownloadResumeTest, AKeptFileThatIsAlreadyWholeIsCheckedOnDiskFirst) {
    const std::string content = payload(300000, 7);
    const std::string url = serve("whole.bin", content);
    const struct {
        const char* name;
        std::string kept;
        std::vector<std::string> ranges;
    } cases[] = {
        {"right", content, {}},
        {"wrong", payload(300000, 8), {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out / "whole.bin", c.kept);
        ASSERT_TRUE(save_resume_record(out / "whole.bin",
                                       ResumeRecord{url, sha256_hex(content), content.size(), "\"v1\""}));

        auto outcome = download(url, out / "whole.bin", sha256_hex(content));

        ASSERT_TRUE(outcome.result) << outcome.result.error();
        EXPECT_EQ(read_file(out / "whole.bin"), content);
        EXPECT_EQ(ranges_asked(server), c.ranges);
        EXPECT_EQ(folder_listing(out.path()), std::vector<std::string>{"whole.bin"});
        server.clear_requests();
    }
}

TEST_F(DownloadResumeTest, ABodyThatStallsForGoodFailsAfterItsResumes) {
    const std::string content = payload(MIB, 8);
    const std::string url = serve("stuck.bin", content);
    server.set_fault("/stuck.bin", {{"stall_after", 100000}, {"chunk_size", 20000}});
    const auto started = std::chrono::steady_clock::now();

    auto outcome = download_with(quick, url, out / "stuck.bin", sha256_hex(content));

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(),
              "Download stream error: Transfer stalled: fewer than 1024 bytes received in 2 s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    // Each attempt kept its 100000 bytes, and the next asked for the rest.
    EXPECT_EQ(ranges_asked(server),
              (std::vector<std::string>{"", "bytes=100000-", "bytes=200000-", "bytes=300000-"}));
    EXPECT_EQ(fs::file_size(out / "stuck.bin"), 400000u);
    EXPECT_TRUE(fs::exists(resume_record_path(out / "stuck.bin")));
}

TEST_F(DownloadResumeTest, AnAnswerThatNeverComesIsARequestFailureAndNotRetried) {
    const std::string url = serve("late.bin", payload(1000));
    server.set_fault("/late.bin", {{"delay", 8}});

    auto outcome = download_with(quick, url, out / "late.bin", "");

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(),
              "Download request failed: Transfer stalled: fewer than 1024 bytes received in 2 s");
    EXPECT_EQ(server.request_paths().size(), 1u);
    EXPECT_FALSE(fs::exists(out / "late.bin"));
}

// Slower than the stall limit's rate over the whole transfer would allow for
// a single window, but never idle for a window: it is waited for.
TEST_F(DownloadResumeTest, ASlowBodyThatKeepsMovingIsNeverCut) {
    const std::string content = payload(12 * 1024, 9);
    const std::string url = serve("trickle.bin", content);
    server.set_fault("/trickle.bin", {{"chunk_size", 1500}, {"chunk_delay", 0.6}});

    auto outcome = download_with(quick, url, out / "trickle.bin", sha256_hex(content));

    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(server.request_paths().size(), 1u);
}

// A disk that fills up gets its space back: no partial file, no record.
TEST_F(DownloadResumeTest, AFullDiskRemovesThePartialFileAndNamesIt) {
    test::TmpfsMount disk(out / "small-disk", 512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string content = payload(2 * MIB, 10);
    const std::string url = serve("big.bin", content);
    const fs::path destination = disk.path() / "temp" / "big.bin";

    auto outcome = download(url, destination, sha256_hex(content));

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "Write error: " + destination.string() + ": No space left on device");
    EXPECT_EQ(folder_listing(disk.path() / "temp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vdk
