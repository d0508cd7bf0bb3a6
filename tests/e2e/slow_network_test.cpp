// Starts over a network that stalls, a start killed mid-download, and a disk
// that fills up during a download.
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/tmpfs_mount.hpp"
#include "ui/x11_tools.hpp"
#include "ui/xvfb_server.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

constexpr std::uint64_t MIB = 1024 * 1024;

// Random bytes: nothing on the way may shrink them.
std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<char>(state);
    }
    return bytes;
}

class SlowNetworkTest : public LauncherE2ETest {
protected:
    // The backend replaced by `content`, served and announced with its digest.
    ReleaseComponent backend_of(const std::string& content) {
        ReleaseComponent jar = backend();
        const fs::path served_file = served() / jar.served_path.substr(1);
        write_file(served_file, content);
        jar.sha256 = sha256_hex_of_file(served_file);
        jar.size = content.size();
        return jar;
    }

    std::string range_asked_for(const std::string& path) const {
        for (const auto& request : server_->requests()) {
            if (request.path == path) {
                auto found = request.headers.find("range");
                return found == request.headers.end() ? "" : found->second;
            }
        }
        return "<not requested>";
    }

    // The backend and the application; a later release keeps this
    // application (made again, its archive would differ in its times).
    void install_first_release() {
        release_ = {backend(), application()};
        serve_version_manifest(release_);
        serve_current_launcher();
        expect_requests(start_requests(release_));
        const Run first = start_launcher();
        ASSERT_EQ(first.result.err, "");
        ASSERT_TRUE(wait_for_app());
        fs::remove(record_file());
        server_->clear_requests();
    }

    // Fills HOME's own small disk up to about 1.5 MB.
    void leave_about_1_5_mb_free() {
        struct statvfs space {};
        ASSERT_EQ(::statvfs(home().c_str(), &space), 0);
        const std::uint64_t free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        ASSERT_GT(free_bytes, 2 * MIB);
        write_file(home() / "filler", std::string(free_bytes - 1'500'000, 'f'));
    }

    std::vector<ReleaseComponent> release_;
};

// The one test that waits out the real stall limit of 30 s.
TEST_F(SlowNetworkTest, AStalledReleaseManifestCostsHalfAMinuteThenTheCachedInstallationStarts) {
    install_first_release();
    server_->set_fault("/version.json", {{"stall_after", 7}});
    expect_requests(start_requests());  // not asked for again
    const auto started = std::chrono::steady_clock::now();

    const Run run = start_launcher(installed_launcher());

    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app()) << "the cached application was not started";
    EXPECT_NE(run.log.find("Cannot fetch version.json: "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Transfer stalled: fewer than 1024 bytes received in 30 s"), std::string::npos)
        << run.log;
    EXPECT_GE(took, 29s);
    EXPECT_LT(took, 55s);
}

// The one test that waits out the real document limit of 60 s: a manifest
// sent fast enough never to stall, but too slowly to arrive in time.
TEST_F(SlowNetworkTest, ATrickledReleaseManifestIsGivenUpAfterAMinuteThenTheCachedInstallationStarts) {
    install_first_release();
    // About 50 bytes a second: more than the stall limit asks for, and far
    // from done after a minute.
    std::string trickled = read_file(served() / "version.json");
    trickled.append(8000 - std::min<std::size_t>(trickled.size(), 8000), ' ');
    server_->set_fault("/version.json", {{"body", trickled}, {"chunk_size", 50}, {"chunk_delay", 1.0}});
    launcher_timeout_ = 150s;
    expect_requests(start_requests());  // not asked for again

    const Run run = start_launcher(installed_launcher());

    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app()) << "the cached application was not started";
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: Failed to parse version.json: "
                           "Operation timed out after 60"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Transfer stalled"), std::string::npos) << run.log;
}

TEST_F(SlowNetworkTest, AStartKilledMidDownloadIsFollowedByOneThatFetchesOnlyTheRest) {
    const std::string content = random_bytes(3 * MIB);
    const ReleaseComponent jar = backend_of(content);
    const ReleaseComponent app = application();
    serve_version_manifest({jar, app});
    serve_current_launcher();
    // The first start receives 1 MiB and then waits on a silent server
    // until it is killed.
    server_->set_fault(jar.served_path, {{"stall_after", MIB}});
    launcher_timeout_ = 15s;
    // The cut start's download, resumed by the next one; the application
    // comes whole once.
    expect_requests(start_requests({jar}));
    expect_requests(start_requests({app}));
    expect_ranged_requests({jar.served_path});

    const Run killed = start_launcher();

    ASSERT_TRUE(killed.result.timed_out);
    EXPECT_EQ(launcher_processes(), std::vector<int>{});
    // The cut leaves the partial download and its resume record, and nothing else.
    EXPECT_EQ(leftovers(), (Paths{"home/.vellora-vdk-client/temp/backend.jar",
                                  "home/.vellora-vdk-client/temp/backend.jar.resume"}));
    EXPECT_EQ(fs::file_size(install_root() / "temp/backend.jar"), MIB);
    server_->clear_faults();
    server_->clear_requests();
    launcher_timeout_ = 60s;

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app());
    EXPECT_EQ(range_asked_for(jar.served_path), "bytes=" + std::to_string(MIB) + "-");
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), content);
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    // The resume is said, and the speed is that of the 2 MiB this start fetched.
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Resuming the download of backend at " + std::to_string(MIB) + " of " +
                           std::to_string(3 * MIB) + " bytes\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Downloaded backend: " + std::to_string(3 * MIB) +
                           " bytes, resumed: " + std::to_string(2 * MIB) + " of them in "),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Kept download of backend not used: it is not the whole download the "
                           "manifest names\n"),
              std::string::npos)
        << run.log;
}

// The muted grey of the line under the bar, and where that line lies at scale 1.
bool muted(Rgb p) {
    const int low = std::min({p.r, p.g, p.b});
    const int high = std::max({p.r, p.g, p.b});
    return low > 60 && high < 140 && high - low < 12;
}
const Box UNDER_THE_BAR{0, 226, 400, 242};
// The bar's gold fill, and the band it is drawn in.
bool bar_fill(Rgb p) { return p.r > 120 && p.g > 70 && p.b < 100 && p.r > p.b + 80; }
const Box BAR{0, 196, 400, 226};

// The launcher's own window while its download gets no byte: the line under
// the bar, "1.0 MB of 3.1 MB" as the first megabyte came at once, grows by
// " · 0 B/s · stalled" once nothing has come for a few seconds.
TEST_F(SlowNetworkTest, ADownloadThatGetsNoBytesReadsAsStalledInTheWindow) {
    XvfbServer x_server;
    display_ = x_server.display();
    ScopedEnv display{"DISPLAY", x_server.display()};
    const ReleaseComponent jar = backend_of(random_bytes(3 * MIB));
    serve_version_manifest({jar});
    serve_current_launcher();
    server_->set_fault(jar.served_path, {{"stall_after", MIB}});
    launcher_timeout_ = 16s;  // ended by the test, long before the 30 s stall limit
    expect_requests(start_requests({jar}));
    expect_left_behind(install_root() / "temp/backend.jar");
    expect_left_behind(install_root() / "temp/backend.jar.resume");

    std::optional<Box> first;
    std::optional<Box> later;
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + 14s;
        std::optional<std::chrono::steady_clock::time_point> seen;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            const auto window = find_window("VELLORA VDK Client");
            if (!window || !window->viewable) continue;
            Screenshot shot;
            try {
                shot = take_screenshot(window->id);
            } catch (const std::runtime_error&) {
                continue;  // mapped but not yet to be read (xwd's BadMatch): the next try
            }
            const auto line = shot.bounds_of(muted, UNDER_THE_BAR);
            if (!line || shot.count(bar_fill, BAR) == 0) continue;
            if (!seen) {
                seen = std::chrono::steady_clock::now();
                first = line;
            }
            later = line;
            if (std::chrono::steady_clock::now() - *seen > 7s) break;
        }
    });
    const Run run = start_launcher();
    user.join();

    EXPECT_TRUE(run.result.timed_out) << "the download was meant to wait on the silent server";
    ASSERT_TRUE(first.has_value()) << "no line under the bar\n" << run.log;
    ASSERT_TRUE(later.has_value());
    EXPECT_GT(later->width(), first->width() + 40) << "the line did not grow into a stalled one";
    EXPECT_EQ(later->top, first->top);
}

// A body that breaks off is resumed in the same start, and the log says so
// at each step: the break with the retry it leads to, the resume, the end.
TEST_F(SlowNetworkTest, EachRetryAndResumeOfABrokenDownloadIsLogged) {
    const std::string content = random_bytes(3 * MIB);
    const ReleaseComponent jar = backend_of(content);
    const ReleaseComponent app = application();
    serve_version_manifest({jar, app});
    serve_current_launcher();
    server_->set_fault(jar.served_path, nlohmann::json::array({{{"cut_after", MIB}}, {{"cut_after", MIB}},
                                                               nlohmann::json::object()}));
    expect_requests(start_requests({jar, app}));
    expect_ranged_requests({jar.served_path, jar.served_path});

    const Run run = start_launcher();

    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app());
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), content);
    const std::string size = std::to_string(3 * MIB);
    const std::vector<std::string> story = {
        " WARN vdk_launcher: Download of backend interrupted: Download stream error: ",
        "; retrying (1/3) in ",  // a random pause of up to 1 s
        " WARN vdk_launcher: Resuming the download of backend at " + std::to_string(MIB) + " of " + size + " bytes\n",
        " WARN vdk_launcher: Download of backend interrupted: Download stream error: ",
        "; retrying (2/3) in ",  // up to 2 s
        " WARN vdk_launcher: Resuming the download of backend at " + std::to_string(2 * MIB) + " of " + size +
            " bytes\n",
        " INFO vdk_launcher: Downloaded backend: " + size + " bytes, resumed: " + size + " of them in ",
    };
    std::size_t at = 0;
    for (const std::string& line : story) {
        at = run.log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "not next in the log: " << line << "\n" << run.log;
    }
}

// Without release keys the manifest's size bounds nothing: a body that goes
// on past it is stopped by the disk, which gets its space back.
TEST_F(SlowNetworkTest, ABodyThatNeverEndsIsStoppedByTheDiskInALauncherWithoutKeys) {
    install_first_release();
    auto temp_disk = std::make_optional<TmpfsMount>(install_root() / "temp", 1 * MIB);
    if (!temp_disk->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string jar_before = read_file(install_root() / "java/electron-backend.jar");
    const std::string state_before = read_file(install_root() / "state.json");
    const ReleaseComponent endless = backend_of(random_bytes(1000));
    serve_version_manifest({endless, release_[1]});
    server_->set_fault(endless.served_path, {{"framing", "close"}, {"extra_bytes", 4 * MIB}});
    expect_requests(start_requests({endless}));  // not resumed

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "ERROR: Update failed: Failed to download Backend: Write error: " +
                                  (install_root() / "temp/backend.jar").string() + ": No space left on device\n");
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), jar_before);
    EXPECT_EQ(read_file(install_root() / "state.json"), state_before);
}

// A download that fills its disk gives the space back and leaves the
// installation as it was; once there is room, the next start converges. The
// install root has room for the component (it is checked before a download
// starts); the download's own folder, a small disk of its own, has not.
TEST_F(SlowNetworkTest, ADownloadThatFillsTheDiskLeavesTheInstallationAsItWas) {
    install_first_release();
    auto temp_disk = std::make_optional<TmpfsMount>(install_root() / "temp", 1 * MIB);
    if (!temp_disk->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string jar_before = read_file(install_root() / "java/electron-backend.jar");
    const std::string state_before = read_file(install_root() / "state.json");

    const std::string content = random_bytes(3 * MIB);
    const ReleaseComponent bigger = backend_of(content);
    serve_version_manifest({bigger, release_[1]});
    // Whole both times: nothing of the failed download is kept to resume.
    expect_requests(start_requests({bigger}));
    expect_requests(start_requests({bigger}));

    const Run full = start_launcher(installed_launcher());

    const std::string temp_file = (install_root() / "temp/backend.jar").string();
    EXPECT_EQ(full.result.err,
              "ERROR: Update failed: Failed to download Backend: Write error: " + temp_file +
                  ": No space left on device\n");
    EXPECT_FALSE(app_started());
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), jar_before);
    EXPECT_EQ(read_file(install_root() / "state.json"), state_before);

    temp_disk.reset();
    server_->clear_requests();

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app());
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), content);
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    EXPECT_EQ(range_asked_for(bigger.served_path), "") << "nothing was kept to resume";
}

// HOME on a small disk of its own with too little room left for the new
// component: the start says so before it fetches a byte of it, and the
// installation stays as it was.
TEST_F(SlowNetworkTest, TooLittleDiskSpaceIsSaidBeforeAnythingIsFetched) {
    const std::uint64_t launcher_size = fs::file_size(VDK_LAUNCHER_BINARY);
    TmpfsMount disk(home(), launcher_size + 8 * MIB);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    install_first_release();
    const std::string jar_before = read_file(install_root() / "java/electron-backend.jar");
    const std::string state_before = read_file(install_root() / "state.json");

    const ReleaseComponent bigger = backend_of(random_bytes(3 * MIB));
    serve_version_manifest({bigger, release_[1]});
    // Whatever the log takes meanwhile.
    ASSERT_NO_FATAL_FAILURE(leave_about_1_5_mb_free());
    expect_requests(start_requests());  // nothing of the backend

    const Run run = start_launcher(installed_launcher());

    // The free space shrinks by what the log takes meanwhile.
    EXPECT_TRUE(std::regex_match(run.result.err, std::regex("ERROR: Update failed: Failed to download Backend: Not "
                                                            "enough disk space: 3\\.2 MB needed, 1\\.[0-5] MB free\n")))
        << run.result.err;
    EXPECT_FALSE(app_started());
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), jar_before);
    EXPECT_EQ(read_file(install_root() / "state.json"), state_before);
}

// A small tar.gz whose manifest says it unpacks to 3 MiB, on a disk with
// about 1.5 MB free: refused by its "unpackedSize" before a byte of it is
// fetched, instead of downloaded and then failing to unpack on every start.
TEST_F(SlowNetworkTest, ATarGzThatUnpacksPastTheFreeSpaceIsRefusedBeforeItIsFetched) {
    const std::uint64_t launcher_size = fs::file_size(VDK_LAUNCHER_BINARY);
    TmpfsMount disk(home(), launcher_size + 8 * MIB);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    install_first_release();
    const std::string state_before = read_file(install_root() / "state.json");

    const ReleaseComponent jre = java_runtime();
    ASSERT_LT(jre.size, 200'000u);
    auto manifest = release_json({jre, release_[0], release_[1]}, "1.4.2");
    manifest["platforms"]["linux-x64"]["components"][0]["unpackedSize"] = 3 * MIB;
    write_file(served() / "version.json", manifest.dump(2));
    ASSERT_NO_FATAL_FAILURE(leave_about_1_5_mb_free());
    expect_requests(start_requests());  // nothing of the runtime

    const Run run = start_launcher(installed_launcher());

    EXPECT_TRUE(std::regex_match(run.result.err, std::regex("ERROR: Update failed: Failed to download [^:]+: Not "
                                                            "enough disk space: 3\\.[2-4] MB needed, 1\\.[0-5] MB "
                                                            "free\n")))
        << run.result.err;
    EXPECT_FALSE(fs::exists(install_root() / "jre"));
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    EXPECT_EQ(read_file(install_root() / "state.json"), state_before);
}

// The launcher's own download asks the disk first, as a component's does:
// refused, it costs a WARN line and the start goes on with what is installed.
TEST_F(SlowNetworkTest, TooLittleDiskSpaceForTheLauncherSkipsItsUpdateAndStartsTheApplication) {
    const std::uint64_t launcher_size = fs::file_size(VDK_LAUNCHER_BINARY);
    ASSERT_GT(launcher_size, 2 * MIB);
    TmpfsMount disk(home(), launcher_size + 8 * MIB);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    install_first_release();
    const std::string installed = read_file(installed_launcher());
    const fs::path newer = root_ / "work/newer-launcher";
    write_file(newer, installed + "\nnext release\n");
    serve_launcher(newer);
    // Less than the launcher.
    ASSERT_NO_FATAL_FAILURE(leave_about_1_5_mb_free());
    expect_requests(start_requests());  // nothing of the launcher

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app());
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Launcher download failed: Not enough disk space"), std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(installed_launcher()), installed);
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
}

}  // namespace
}  // namespace vdk::test
