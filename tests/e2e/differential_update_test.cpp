// Updates of a ZIP component that fetch only the entries that changed, by
// ranges of the published file, against a release published by vdk-release
// (which writes each ZIP's index); and every way that path is left for the
// whole download.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/local_state.hpp"
#include "e2e/e2e_fixture.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

const std::string VENDOR = "/vendor";
const std::string ZIP_NAME = "app-linux-x64.zip";
constexpr int FILE_COUNT = 50;
constexpr std::size_t FILE_SIZE = 48 * 1024;

class DifferentialUpdateTest : public LauncherE2ETest {
public:
    fs::path tree() const { return root_.path() / "app-src"; }
    fs::path out() const { return served() / VENDOR.substr(1); }
    fs::path zip_file() const { return root_.path() / ZIP_NAME; }
    fs::path served_zip() const { return out() / ZIP_NAME; }
    fs::path served_index() const { return out() / (ZIP_NAME + ".index.json"); }
    std::string zip_path() const { return VENDOR + "/" + ZIP_NAME; }
    std::string index_path() const { return zip_path() + ".index.json"; }
    void serve_whole_files_only() { server_->set_fault(zip_path(), {{"ignore_ranges", true}}); }
    // Takes the index away; the launcher is meant to meet a 404 for it.
    void unpublish_index() {
        fs::remove(served_index());
        server_->expect_missing(index_path());
    }
    // The archive downloaded whole, after its index for the space check.
    void expect_whole_download() { expect_requests({index_path(), zip_path()}); }
    // The archive downloaded whole after a differential attempt, whose
    // index the space check reads again without asking for it.
    void expect_whole_download_after_attempt() { expect_requests({zip_path()}); }
    // `count` ranges of the archive: its end, then the entries the update needs.
    void expect_ranges(std::size_t count) { expect_ranged_requests(std::vector<std::string>(count, zip_path())); }

    // The application folder of release 1: the start script and 49 files
    // in a few folders, one of them a program.
    void make_first_tree() {
        write_app_script(tree() / "vellora-vdk-client");
        for (int i = 1; i < FILE_COUNT; ++i) {
            write_file(tree() / ("part" + std::to_string(i % 4)) / ("file" + std::to_string(i) + ".bin"),
                       noise(static_cast<unsigned>(i), FILE_SIZE));
        }
        fs::permissions(tree() / "part1/file1.bin", fs::perms(0755));
    }

    // Zips the tree and publishes it as the only component.
    void publish(const std::string& release) {
        fs::remove(zip_file());
        run_tool({"/usr/bin/zip", "-q", "-r", "-X", zip_file().string(), "."}, tree());
        run_tool({VDK_RELEASE_BINARY, "--release", release, "--out", out().string(), "--plain-urls", "-c",
                  "id=app,file=" + zip_file().string() + ",destination=app"},
                 root_.path());
    }

    // A start against the published release, which reads its manifest. No
    // launcher is published with it, so the launcher's manifest is a 404 the
    // start is meant to meet.
    Run start() {
        server_->expect_missing(VENDOR + "/launcher-version.json");
        expect_requests({VENDOR + "/launcher-version.json", VENDOR + "/version.json"});
        return start_launcher(std::nullopt, server_->base_url() + VENDOR);
    }

    void install_first_release() {
        make_first_tree();
        publish("1");
        expect_whole_download();
        const Run run = start();
        ASSERT_EQ(run.result.err, "") << run.log;
        ASSERT_TRUE(wait_for_app()) << run.log;
        fs::remove(record_file());
        server_->clear_requests();
    }

    // What a full install of the published archive gives.
    Tree full_extraction() {
        const fs::path into = root_.path() / "full";
        fs::remove_all(into);
        fs::create_directories(into);
        auto installed = install_archive(served_zip(), into / "app", into);
        EXPECT_TRUE(installed.has_value()) << installed.error();
        return snapshot(into / "app");
    }

    std::uint64_t delivered_bytes() const {
        const auto deliveries = server_->deliveries();
        return std::accumulate(deliveries.begin(), deliveries.end(), std::uint64_t{0},
                               [](std::uint64_t sum, const Delivery& d) { return sum + d.bytes; });
    }

    std::string recorded_digest() const {
        const LocalState state = load_local_state(install_root() / "state.json");
        return state.components.contains("app") ? state.components.at("app").sha256 : std::string();
    }
};

// Release 2 and what is done to the server after it is published.
struct UpdateCase {
    std::string name;
    std::function<void(DifferentialUpdateTest&)> change;  // to the tree, before release 2 is published
    std::function<void(DifferentialUpdateTest&)> serve;   // to the server, after
    std::size_t ranges;           // of the archive the differential attempt asks for
    std::string fallback_reason;  // empty: the update is differential
    bool fails_digest = false;    // the whole download then fails its digest
    std::string ignored_index = {};  // why the manifest's index is set aside: no differential attempt
    friend void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }
};

void change_one_file(DifferentialUpdateTest& t) {
    write_file(t.tree() / "part2/file6.bin", noise(1000, FILE_SIZE));
}

class DifferentialUpdate : public DifferentialUpdateTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(DifferentialUpdate, EndsWithReleaseTwoInstalledOrTheWholeDownloadsVerdict) {
    const UpdateCase& c = GetParam();
    install_first_release();
    const Tree first = snapshot(install_root() / "app");
    const std::string first_digest = recorded_digest();
    c.change(*this);
    publish("2");
    const Tree second = full_extraction();
    const std::string second_digest = sha256_hex_of_file(served_zip());
    const std::uint64_t zip_size = fs::file_size(served_zip());
    if (c.serve) c.serve(*this);
    // A differential attempt asks for the index and its ranges. When it
    // falls back, the archive comes whole, the index not asked for again;
    // with the index set aside, the archive comes whole alone.
    if (c.ignored_index.empty()) expect_requests({index_path()});
    expect_ranges(c.ranges);
    if (!c.fallback_reason.empty() || !c.ignored_index.empty()) expect_whole_download_after_attempt();

    const Run run = start();

    EXPECT_EQ(run.result.exit_code, 0);
    const bool warned = run.log.find(" WARN vdk_launcher: Differential update of app not used: " +
                                     c.fallback_reason) != std::string::npos;
    if (!c.ignored_index.empty()) {
        EXPECT_NE(run.log.find(" WARN vdk_launcher::version_check: Ignoring the index of app: " + c.ignored_index +
                               "\n"),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(run.log.find("Differential update of app"), std::string::npos) << run.log;
    } else if (c.fallback_reason.empty()) {
        EXPECT_EQ(run.log.find("Differential update of app not used"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("Updated app differentially"), std::string::npos) << run.log;
        EXPECT_LT(delivered_bytes(), zip_size / 10);
    } else {
        EXPECT_TRUE(warned) << run.log;
    }
    if (c.fails_digest) {
        EXPECT_TRUE(run.result.err.starts_with("ERROR: Update failed: Failed to download Application: SHA256 mismatch"))
            << run.result.err;
        EXPECT_EQ(snapshot(install_root() / "app"), first);
        EXPECT_EQ(recorded_digest(), first_digest);
        EXPECT_FALSE(app_started());
    } else {
        EXPECT_EQ(run.result.err, "") << run.log;
        EXPECT_TRUE(wait_for_app()) << run.log;
        EXPECT_EQ(snapshot(install_root() / "app"), second);
        EXPECT_EQ(recorded_digest(), second_digest);
    }
    EXPECT_EQ(listing(install_root() / "temp"), std::vector<std::string>{});
    for (const auto& entry : listing(install_root())) {
        EXPECT_EQ(entry.find(".staging-"), std::string::npos) << "left behind: " << entry;
    }
    EXPECT_EQ(launcher_processes(), std::vector<int>{});
}

// Replaces the component's "index" in the served version.json.
std::function<void(DifferentialUpdateTest&)> serve_index(nlohmann::ordered_json index) {
    return [index](DifferentialUpdateTest& t) {
        const fs::path manifest = t.out() / "version.json";
        auto text = nlohmann::ordered_json::parse(read_file(manifest));
        text["platforms"]["linux-x64"]["components"][0]["index"] = index;
        write_file(manifest, text.dump(2));
    };
}

// Flips one byte of the changed file's content inside the served archive.
void tamper_changed_entry(DifferentialUpdateTest& t) {
    std::string bytes = read_file(t.served_zip());
    const std::size_t at = bytes.find(noise(1000, FILE_SIZE).substr(100, 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    write_file(t.served_zip(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DifferentialUpdate,
    ::testing::Values(
        UpdateCase{"one_file_changed", change_one_file, nullptr, 2, "", false},
        UpdateCase{"a_file_deleted_and_one_added",
                   [](DifferentialUpdateTest& t) {
                       fs::remove(t.tree() / "part3/file7.bin");
                       write_file(t.tree() / "part4/new.bin", noise(2000, 3000));
                   },
                   nullptr, 2, "", false},
        UpdateCase{"a_mode_changed",
                   [](DifferentialUpdateTest& t) { fs::permissions(t.tree() / "part2/file2.bin", fs::perms(0755)); },
                   nullptr, 1, "", false},
        // Past three quarters of the file, the entries come in one whole
        // download: only the archive's end is asked for by a range.
        UpdateCase{"most_files_changed",
                   [](DifferentialUpdateTest& t) {
                       for (int i = 1; i < 45; ++i) {
                           write_file(t.tree() / ("part" + std::to_string(i % 4)) / ("file" + std::to_string(i) + ".bin"),
                                      noise(static_cast<unsigned>(3000 + i), FILE_SIZE));
                       }
                   },
                   nullptr, 1, "its changed entries are ", false},
        UpdateCase{"an_entry_tampered_on_the_server", change_one_file, tamper_changed_entry, 2,
                   "Cannot extract file: ", true},
        UpdateCase{"a_server_that_ignores_ranges", change_one_file,
                   [](DifferentialUpdateTest& t) { t.serve_whole_files_only(); }, 1,
                   "the archive's end: the server answered HTTP 200", false},
        UpdateCase{"a_missing_index", change_one_file,
                   [](DifferentialUpdateTest& t) { t.unpublish_index(); }, 0,
                   "the index returned HTTP 404", false},
        UpdateCase{"a_mismatching_index", change_one_file,
                   [](DifferentialUpdateTest& t) {
                       std::string text = read_file(t.served_index());
                       text[text.find("\"size\": ") + 8] ^= 0x01;
                       write_file(t.served_index(), text);
                   },
                   0, "the index does not have the digest the manifest gives", false},
        UpdateCase{"an_index_that_is_not_an_object", change_one_file, serve_index("x"), 0, "", false,
                   "invalid type for index: a string, expected an object"},
        UpdateCase{"an_index_with_a_short_digest", change_one_file,
                   serve_index({{"url", ZIP_NAME + ".index.json"}, {"sha256", "abc"}, {"size", 100}}), 0, "", false,
                   "`sha256` is not 64 lowercase hex digits"}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

// Release 2 gives two files other modes (file1 was a program) and changes
// a third one's content.
void change_two_modes_and_one_file(DifferentialUpdateTest& t) {
    fs::permissions(t.tree() / "part1/file1.bin", fs::perms(0644));
    fs::permissions(t.tree() / "part2/file2.bin", fs::perms(0755));
    change_one_file(t);
}

// How an update is cut short once it has planned, that is once it has taken
// the unchanged files from the installed release into its staging folder.
struct CutCase {
    std::string name;
    bool killed = false;  // the launcher is killed while it fetches; otherwise the server fails
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutShortUpdate : public DifferentialUpdateTest, public ::testing::WithParamInterface<CutCase> {
public:
    std::size_t archive_requests() const {
        std::size_t count = 0;
        for (const auto& request : server_->requests()) count += request.path == zip_path() ? 1 : 0;
        return count;
    }
};

TEST_P(CutShortUpdate, LeavesReleaseOneByteAndModeIdentical) {
    install_first_release();
    const Tree first = snapshot(install_root() / "app");
    change_two_modes_and_one_file(*this);
    publish("2");
    const Tree second = full_extraction();
    // The archive's end is served; every later request for the archive
    // (the entries' ranges, then the whole download) stalls or fails.
    nlohmann::json rules = nlohmann::json::array();
    rules.push_back(nlohmann::json::object());
    rules.push_back(GetParam().killed ? nlohmann::json{{"stall_after", 0}} : nlohmann::json{{"status", 500}});
    server_->set_fault(zip_path(), rules);
    // The index, the archive's end and the entries' range, where the cut
    // comes.
    expect_requests({index_path()});
    expect_ranges(2);

    if (!GetParam().killed) {
        expect_whole_download_after_attempt();  // which fails too
        const Run run = start();
        EXPECT_EQ(run.result.err, "ERROR: Update failed: Failed to download Application: Download returned HTTP 500 "
                                  "Internal Server Error\n");
        EXPECT_NE(run.log.find(" WARN vdk_launcher: Differential update of app not used: "), std::string::npos)
            << run.log;
        EXPECT_EQ(snapshot(install_root() / "app"), first);
        return;
    }

    auto cut = std::async(std::launch::async, [this] { return start(); });
    // The entries' ranges are asked for only once the plan stands.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (archive_requests() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(archive_requests(), 2u);
    for (const int pid : launcher_processes()) ::kill(pid, SIGKILL);
    cut.get();
    EXPECT_EQ(snapshot(install_root() / "app"), first);

    // The next start clears the cut's staging folder away and converges,
    // asking again for what the cut one had.
    server_->clear_faults();
    expect_requests({index_path()});
    expect_ranges(2);
    const Run run = start();
    EXPECT_EQ(run.result.err, "") << run.log;
    EXPECT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find("Removed leftover of an interrupted start: " + install_root().string() + "/.app.staging-"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Updated app differentially"), std::string::npos) << run.log;
    EXPECT_EQ(snapshot(install_root() / "app"), second);
    EXPECT_EQ(listing(install_root() / "temp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CutShortUpdate,
                         ::testing::Values(CutCase{"the_server_fails_after_planning", false},
                                           CutCase{"the_launcher_is_killed_before_the_swap", true}),
                         by_name);

}  // namespace
}  // namespace vdk::test
