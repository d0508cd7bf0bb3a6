// A tar.gz unpacks into its staging folder while its bytes arrive, and only a
// download whose digest matched is swapped in: a mismatch or a body cut off
// for good leaves the installed release as it was and nothing staged, a
// resumed download feeds its kept part first, and a download that starts
// over below what was unpacked falls back to unpacking the finished file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

#include "common/log.hpp"
#include "config/paths.hpp"
#include "flow/component_batch.hpp"
#include "flow/served_component.hpp"
#include "installer/fixtures.hpp"
#include "installer/tree_snapshot.hpp"
#include "status/status.hpp"
#include "support/captured_log.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/param_name.hpp"
#include "support/run_awaitable.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

constexpr const char* FALLBACK = "as it arrived not used";

// The runtime's first file, then a megabyte that does not compress.
constexpr const char* RELEASE_2 =
    "d('lib')\nf('lib/first.txt', b'the first file')\n"
    "import random\nrandom.seed(3)\nf('lib/bulk.bin', random.randbytes(1 << 20))\nf('release', b'2')";

// The staging folder of `id` in the install root, when there is one.
std::optional<fs::path> staging_folder(const std::string& id) {
    std::error_code error;
    for (fs::directory_iterator it(install_dir(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("." + id + ".staging-")) return it->path();
    }
    return std::nullopt;
}

// Watches, while it lives, for the runtime's first file in its staging
// folder, and notes whether the download in temp was still short of its
// `size` then (its last bytes are written only once the body has ended).
// Then it creates `seen_flag`, which lets a held body go on.
class StagingWatch {
public:
    StagingWatch(std::uint64_t size, fs::path seen_flag)
        : thread_([this, size, seen_flag = std::move(seen_flag)] {
              const fs::path download = install_dir() / "temp" / "jre.tar.gz";
              while (!stop_) {
                  const auto staged = staging_folder("jre");
                  std::error_code error;
                  if (staged && fs::exists(*staged / "lib/first.txt", error)) {
                      const std::uint64_t arrived = fs::file_size(download, error);
                      seen_ = true;
                      arriving_ = !error && arrived < size;
                      test::write_file(seen_flag, "");
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~StagingWatch() {
        stop_ = true;
        thread_.join();
    }
    // Whether the first file was seen staged, and whether bytes were still to come then.
    bool seen() const { return seen_; }
    bool while_arriving() const { return arriving_; }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<bool> seen_ = false;
    std::atomic<bool> arriving_ = false;
    std::thread thread_;
};

class ArrivingUnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(served);
        test::make_tar_gz(served / "jre-1.tar.gz", "d('lib')\nf('lib/old.so', b'release 1')\nf('release', b'1')");
        test::make_tar_gz(served / "jre-2.tar.gz", RELEASE_2);
    }

    ComponentUpdate runtime(const std::string& version) {
        return test::served_component(server, served, "jre", "jre-" + version + ".tar.gz",
                                      ComponentKind::TarGzArchive, version);
    }

    std::string update(const ComponentUpdate& component) {
        asio::thread_pool pool(2);
        HttpClient client(pool);
        return test::error_of(test::run_awaitable(update_components(
            status, client, pool, {component}, state, install_dir() / "state.json", ManifestSizes::Unsigned)));
    }

    // The body of release 2 in 64 KiB writes, held after the first 300,000
    // bytes (past the download's first 256 KiB buffer) until a StagingWatch
    // has seen the first file staged, or for 30 s: no timing of a loaded
    // machine lets the download end before the unpack could begin.
    nlohmann::json held(nlohmann::json rule = nlohmann::json::object()) const {
        rule["chunk_size"] = 65536;
        rule["hold_after"] = 300000;
        rule["until_exists"] = seen_flag.string();
        return rule;
    }

    SharedStatus status = make_shared_status();
    test::ThrowawayHome home;
    test::TempDir temp;
    fs::path served = temp / "srv";
    fs::path seen_flag = temp / "staged";
    test::HttpServer server{served};
    LocalState state;
    test::CapturedLog log{log::MAIN};
};

TEST_F(ArrivingUnpackTest, ATarGzIsUnpackedWhileItsBytesStillArriveAndSwappedInOnceVerified) {
    server.set_fault("/jre-2.tar.gz", held());
    StagingWatch watch(runtime("2").size, seen_flag);

    ASSERT_EQ(update(runtime("2")), "");

    EXPECT_TRUE(watch.seen());
    EXPECT_TRUE(watch.while_arriving()) << "the first file was staged only after the last byte";
    EXPECT_EQ(test::read_file(install_dir() / "jre/lib/first.txt"), "the first file");
    EXPECT_EQ(fs::file_size(install_dir() / "jre/lib/bulk.bin"), 1u << 20);
    EXPECT_EQ(state.components.at("jre").version, "2");
    EXPECT_EQ(staging_folder("jre"), std::nullopt);
    EXPECT_EQ(log.text().find(FALLBACK), std::string::npos) << log.text();
}

struct FailedDownloadCase {
    std::string name;
    nlohmann::json rule;  // the server's answer to every request of release 2
    bool wrong_digest;    // the manifest names another file's digest
    std::string error;    // how the batch's error starts
};

class FailedArrivingDownload : public ArrivingUnpackTest,
                               public ::testing::WithParamInterface<FailedDownloadCase> {};

TEST_P(FailedArrivingDownload, LeavesTheInstalledReleaseAndNothingStagedAndTheNextStartConverges) {
    const FailedDownloadCase& c = GetParam();
    ASSERT_EQ(update(runtime("1")), "");
    const test::Tree installed = test::snapshot(install_dir() / "jre");
    const std::string recorded = test::read_file(install_dir() / "state.json");
    ComponentUpdate next = runtime("2");
    if (c.wrong_digest) next.sha256 = runtime("1").sha256;
    server.set_fault("/jre-2.tar.gz", held(c.rule));
    {
        StagingWatch watch(next.size, seen_flag);
        const std::string error = update(next);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_TRUE(watch.seen()) << "nothing was staged while the body arrived";
    }

    EXPECT_EQ(test::snapshot(install_dir() / "jre"), installed);
    EXPECT_EQ(test::read_file(install_dir() / "state.json"), recorded);
    EXPECT_EQ(staging_folder("jre"), std::nullopt);

    // What a cut left is resumed, its kept part unpacked first.
    server.clear_faults();
    (void)server.deliveries();  // waits for the answers of the failed attempts
    server.clear_requests();
    ASSERT_EQ(update(runtime("2")), "");
    EXPECT_EQ(test::read_file(install_dir() / "jre/release"), "2");
    EXPECT_EQ(fs::file_size(install_dir() / "jre/lib/bulk.bin"), 1u << 20);
    EXPECT_EQ(staging_folder("jre"), std::nullopt);
    EXPECT_EQ(log.text().find(FALLBACK), std::string::npos) << log.text();
    const std::vector<test::Delivery> deliveries = server.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, c.wrong_digest ? 200 : 206);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailedArrivingDownload,
    ::testing::Values(FailedDownloadCase{"a_digest_mismatch", nlohmann::json::object(), true, "Failed to download"},
                      FailedDownloadCase{"a_body_cut_off_on_every_attempt", {{"cut_after", 200000}}, false,
                                         "Failed to download"}),
    test::by_name);

TEST_F(ArrivingUnpackTest, ADownloadThatStartsOverBelowWhatWasUnpackedIsUnpackedFromTheFinishedFile) {
    // Cut once, then a server that no longer answers ranges: the retry
    // replaces the bytes the unpack had already read.
    // The cut comes only once the unpack has staged the first file.
    server.set_fault("/jre-2.tar.gz",
                     nlohmann::json::array({held({{"cut_after", 400000}}), {{"ignore_ranges", true}}}));
    StagingWatch watch(runtime("2").size, seen_flag);

    ASSERT_EQ(update(runtime("2")), "");
    EXPECT_TRUE(watch.seen());

    const std::string logged = log.text();
    const auto fallback = logged.find("Unpacking jre as it arrived not used: Cannot extract tar.gz: ");
    ASSERT_NE(fallback, std::string::npos) << logged;
    EXPECT_NE(logged.find("the download started over\n", fallback), std::string::npos) << logged;
    EXPECT_EQ(test::read_file(install_dir() / "jre/release"), "2");
    EXPECT_EQ(fs::file_size(install_dir() / "jre/lib/bulk.bin"), 1u << 20);
    EXPECT_EQ(staging_folder("jre"), std::nullopt);
}

}  // namespace
}  // namespace vdk
