// Starts that real desktops produce: two at once, after a killed launcher,
// with odd files where state.json or the log should be, and with unusual
// home folders. Each must end installed, recorded and started.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <utility>

#include "common/text.hpp"
#include "config/local_state.hpp"
#include "e2e/e2e_fixture.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class ConvergeTest : public LauncherE2ETest {
protected:
    // Both launchers started together; each result once it has ended.
    std::pair<Run, Run> start_two(const fs::path& executable) {
        auto first = std::async(std::launch::async, [&] { return start_launcher(executable); });
        auto second = std::async(std::launch::async, [&] { return start_launcher(executable); });
        return {first.get(), second.get()};
    }

    void expect_clean_end(const Run& run) {
        EXPECT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_EQ(run.result.err, "");
    }

    // The application runs this often in all; then no launcher is left.
    void expect_started_times(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (app_start_count() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(app_start_count(), count);
        EXPECT_EQ(launcher_processes(), std::vector<int>{});
    }

    // Every installed file is the published one and the state records exactly the release.
    void expect_installed(const std::vector<ReleaseComponent>& release, const std::string& runtime_tag) {
        const fs::path root = install_root();
        for (const auto& c : release) {
            if (c.type == "file") {
                EXPECT_EQ(sha256_hex_of_file(root / c.destination), c.sha256) << c.id;
            }
        }
        EXPECT_EQ(read_file(root / "jre/release"), "JAVA_VERSION=\"21.0.5\"\n" + runtime_tag);
        EXPECT_EQ(read_file(root / "jre/bin/java"), read_file("/bin/true"));
        EXPECT_TRUE(fs::is_regular_file(root / "app/resources/app.asar"));
        EXPECT_TRUE(fs::is_regular_file(root / "ui/index.html"));
        LocalState recorded = load_local_state(root / "state.json");
        std::map<std::string, ComponentState> expected;
        for (const auto& c : release) expected[c.id] = ComponentState{c.version, c.sha256};
        EXPECT_EQ(recorded.components, expected);
        EXPECT_EQ(listing(root / "temp"), Paths{});
        for (const auto& entry : listing(root)) {
            EXPECT_EQ(entry.find(".tmp-"), std::string::npos) << "left behind: " << entry;
            EXPECT_EQ(entry.find(".staging-"), std::string::npos) << "left behind: " << entry;
        }
    }

    // Two launchers started together: each reads both manifests, and
    // `fetched` comes once between them.
    void expect_two_starts(const std::vector<ReleaseComponent>& fetched) {
        expect_requests(start_requests(fetched));
        expect_requests(start_requests());
    }
};

// A double click: one launcher installs, the other waits for it and then
// finds everything up to date. Both start the application.
TEST_F(ConvergeTest, TwoStartsAtOnceInstallEverythingOnceAndBothStartTheApplication) {
    serve_current_launcher();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(home());
        fs::create_directories(home());
        fs::remove(record_file().string() + ".starts");
        const std::vector<ReleaseComponent> first = {java_runtime(), backend(), application(), interface()};
        serve_version_manifest(first, "1.0." + std::to_string(round));

        // First install, both from the download folder.
        expect_two_starts(first);
        auto [a, b] = start_two(downloaded_launcher());
        expect_clean_end(a);
        expect_clean_end(b);
        expect_started_times(2);
        expect_installed(first, "");

        // An update of an archive and a file, both from the installed launcher.
        const std::string tag = "update " + std::to_string(round) + "\n";
        const std::vector<ReleaseComponent> second = {java_runtime(tag), backend(tag), first[2], first[3]};
        serve_version_manifest(second, "2.0." + std::to_string(round));
        expect_two_starts({second[0], second[1]});
        auto [c, d] = start_two(installed_launcher());
        expect_clean_end(c);
        expect_clean_end(d);
        expect_started_times(4);
        expect_installed(second, tag);
        // Neither run re-executes here, so the log of the later start holds
        // its own wait.
        EXPECT_NE(c.log.find(" INFO vdk_launcher: Waiting for another launcher to finish...\n"), std::string::npos)
            << c.log;
    }
}

// What a launcher killed mid-install leaves behind (whatever process id the
// names carry: 1 under a PID namespace, or one that is alive) is gone after
// the next start; files of other programs with similar names stay.
TEST_F(ConvergeTest, LeftoversOfAKilledLauncherAreGoneAfterTheNextStart) {
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();
    expect_requests(start_requests(release));
    ASSERT_EQ(start_launcher().result.exit_code, 0);
    expect_started_times(1);

    const fs::path root = install_root();
    const std::string alive = std::to_string(::getpid());
    const std::vector<fs::path> leftovers = {
        root / ".jre.staging-1-2881",
        root / (".app.staging-" + alive + "-7"),
        root / ".jre.staging-1-5-previous",
        root / (".state.json.tmp-" + alive + "-0"),
        root / "java" / ".electron-backend.jar.tmp-1-0",
        home() / ".local/bin/.vellora-vdk-client.tmp-1-3",
        home() / ".local/share/applications/.vellora-vdk-client.desktop.tmp-1-0",
        home() / ".local/share/icons/.vellora-vdk-client.png.tmp-1-1",
    };
    for (const fs::path& leftover : leftovers) {
        if (leftover.filename().string().find(".staging-") != std::string::npos) {
            write_file(leftover / "bin" / "half-written", std::string(100000, 'x'));
            fs::permissions(leftover / "bin", fs::perms(0555));
        } else {
            write_file(leftover, std::string(100000, 'x'));
        }
    }
    const std::vector<fs::path> others = {
        home() / ".local/bin/.other-tool.tmp-1-3",
        home() / ".local/bin/vellora-vdk-client.tmp-1",
        root / "java" / "notes.txt",
    };
    for (const fs::path& other : others) {
        write_file(other, "not the launcher's");
        expect_left_behind(other);
    }
    fs::remove(record_file().string() + ".starts");
    expect_requests(start_requests());

    const Run run = start_launcher(installed_launcher());

    expect_clean_end(run);
    expect_started_times(1);
    for (const fs::path& leftover : leftovers) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << leftover;
        EXPECT_NE(run.log.find("Removed leftover of an interrupted start: " + leftover.string() + "\n"),
                  std::string::npos)
            << leftover;
    }
    for (const fs::path& other : others) EXPECT_EQ(read_file(other), "not the launcher's") << other;
    EXPECT_EQ(listing(root), (Paths{"app", "app/resources", "app/resources/app.asar", "app/vellora-vdk-client",
                                    "java", "java/electron-backend.jar", "java/notes.txt", "jre", "jre/bin",
                                    "jre/bin/java", "jre/release", "launcher.lock", "launcher.log", "state.json",
                                    "temp", "ui", "ui/index.html"}));
}

bool has_staging_folder(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().find(".staging-") != std::string::npos) return true;
    }
    return false;
}

// Files in the staging folders directly below `folder`.
std::size_t staged_file_count(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().find(".staging-") == std::string::npos) continue;
        for (fs::recursive_directory_iterator inner(it->path(), error), last; !error && inner != last;
             inner.increment(error)) {
            if (inner->is_regular_file(error)) ++count;
        }
    }
    return count;
}

// What a cut download left for the next start: all of it (verified or
// still to be checked, either way not asked for again), a part it resumes,
// or nothing worth resuming (no bytes, or no record of what they are).
enum class Kept { Whole, Part, Nothing };

Kept kept_part(const fs::path& download, std::uint64_t size) {
    std::error_code error;
    const std::uint64_t kept = fs::is_regular_file(download, error) ? fs::file_size(download, error) : 0;
    if (kept == size) return Kept::Whole;
    const bool recorded = fs::exists(download.string() + ".resume", error);
    return kept > 0 && recorded ? Kept::Part : Kept::Nothing;
}

// A real cut: the launcher is killed while its staging folder stands beside
// the runtime's folder (the runtime unpacks as it downloads, so the cut may
// come while its bytes still arrive). The next start clears it away and converges.
TEST_F(ConvergeTest, AStartAfterALauncherKilledWhileUnpackingConverges) {
    // A runtime large enough that unpacking and flushing it takes a moment.
    std::string bulk(24 << 20, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= bulk.size(); i += 8) {
        const std::uint64_t bits = random();
        std::memcpy(bulk.data() + i, &bits, 8);
    }
    const std::vector<ReleaseComponent> release = {java_runtime(bulk), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();

    bool killed = false;
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
        fs::remove_all(home());
        fs::create_directories(home());
        expect_requests(start_requests());
        std::atomic<bool> ended = false;
        auto run = std::async(std::launch::async, [&] {
            Run result = start_launcher();
            ended = true;
            return result;
        });
        while (!ended && !killed) {
            if (has_staging_folder(install_root())) {
                for (const int pid : launcher_processes()) ::kill(pid, SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run.get();
        if (!killed) expect_requests(component_requests(release));  // missed: it installed everything
    }
    if (!killed) GTEST_SKIP() << "the installation never stood still long enough to be cut";
    ASSERT_TRUE(has_staging_folder(install_root())) << "the cut left its staging folder";
    EXPECT_EQ(app_start_count(), 0u);
    // The cut attempt left what it had fetched for this start to use: the
    // two fetch each component once between them, and a runtime cut while
    // it still arrived is fetched on from where it stopped.
    expect_requests(start_requests(release));
    const ReleaseComponent& runtime = release.front();
    switch (kept_part(install_root() / "temp" / "jre.tar.gz", runtime.size)) {
        case Kept::Whole:
            break;
        case Kept::Part:
            expect_ranged_requests({runtime.served_path});
            break;
        case Kept::Nothing:
            expect_requests({runtime.served_path});
            break;
    }

    const Run run = start_launcher(installed_launcher());

    expect_clean_end(run);
    expect_started_times(1);
    expect_installed(release, bulk);
    EXPECT_FALSE(has_staging_folder(install_root()));
    EXPECT_NE(run.log.find("Removed leftover of an interrupted start: " + install_root().string() + "/.jre.staging-"),
              std::string::npos)
        << run.log;
}

// Killed while an update's runtime still arrives, and already half unpacked:
// the installed runtime and its record stay exactly as they were, and the
// next start clears the staging folder, fetches only the rest of the
// download and converges.
TEST_F(ConvergeTest, ALauncherKilledWhileAnUpdateArrivesAndUnpacksLeavesTheInstalledReleaseAndTheNextResumes) {
    const std::vector<ReleaseComponent> first = {java_runtime(), backend(), application(), interface()};
    ASSERT_NO_FATAL_FAILURE(install_first(first));
    const Tree runtime_before = snapshot(install_root() / "jre");
    const std::string record_before = read_file(install_root() / "state.json");

    std::string bulk(4 << 20, '\0');
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i + 8 <= bulk.size(); i += 8) {
        const std::uint64_t bits = random();
        std::memcpy(bulk.data() + i, &bits, 8);
    }
    const std::vector<ReleaseComponent> second = {java_runtime(bulk), first[1], first[2], first[3]};
    const ReleaseComponent& runtime = second.front();
    serve_version_manifest(second);
    // About two seconds for the whole body, 64 KiB at a time.
    server_->set_fault(runtime.served_path, {{"chunk_size", 65536}, {"chunk_delay", 0.03}});
    expect_requests(start_requests({runtime}));

    std::atomic<bool> ended = false;
    auto cut = std::async(std::launch::async, [&] {
        Run result = start_launcher(installed_launcher());
        ended = true;
        return result;
    });
    bool killed = false;
    while (!ended && !killed) {
        if (has_staging_folder(install_root()) && staged_file_count(install_root()) > 0) {
            for (const int pid : launcher_processes()) ::kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cut.get();
    ASSERT_TRUE(killed) << "the update ended before anything was staged";
    ASSERT_EQ(kept_part(install_root() / "temp" / "jre.tar.gz", runtime.size), Kept::Part);
    EXPECT_EQ(snapshot(install_root() / "jre"), runtime_before);
    EXPECT_EQ(read_file(install_root() / "state.json"), record_before);

    server_->clear_faults();
    expect_requests(start_requests());
    expect_ranged_requests({runtime.served_path});
    const Run run = start_launcher(installed_launcher());

    expect_clean_end(run);
    expect_started_times(2);  // the first install's start, and this one
    expect_installed(second, bulk);
    EXPECT_NE(run.log.find("Removed leftover of an interrupted start: " + install_root().string() + "/.jre.staging-"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("resumed: "), std::string::npos) << run.log;
}

// Odd files where state.json or launcher.log should be neither hang the
// start nor fill the memory: the start completes, and the log is a fresh file.
TEST_F(ConvergeTest, AFifoOrADeviceForStateOrLogStillGivesACompleteStart) {
    struct Case {
        const char* name;
        const char* file;
        bool fifo;  // otherwise a link to /dev/zero
    };
    const Case cases[] = {
        {"state.json as a FIFO", "state.json", true},
        {"state.json as a link to /dev/zero", "state.json", false},
        {"launcher.log as a FIFO", "launcher.log", true},
        {"launcher.log as a link to /dev/zero", "launcher.log", false},
    };
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(install_root());
        fs::remove(record_file().string() + ".starts");
        const fs::path odd = install_root() / c.file;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", odd);
        }
        expect_requests(start_requests(release));

        const Run run = start_launcher();

        expect_clean_end(run);
        expect_started_times(1);
        expect_installed(release, "");
        if (std::string(c.file) == "state.json") {
            EXPECT_EQ(read_file(install_root() / "state.json"), state_json_for(release));
        } else {
            // Replaced by a fresh file, which holds the whole start.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(odd)));
            EXPECT_NE(run.log.find("vdk_launcher::app_launcher: "), std::string::npos) << run.log;
            EXPECT_EQ(run.result.out, "");
        }
    }
}

// A folder at state.json refused every save, so every start downloaded
// everything again. It is moved aside, kept as it was, and a fresh file
// records the release: the next start downloads nothing.
TEST_F(ConvergeTest, AFolderAtStateJsonIsMovedAsideAndTheNextStartIsUpToDate) {
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();
    write_file(install_root() / "state.json" / "kept.txt", "someone's file");
    expect_requests(start_requests(release));

    const Run run = start_launcher();

    expect_clean_end(run);
    expect_started_times(1);
    expect_installed(release, "");
    EXPECT_EQ(read_file(install_root() / "state.json"), state_json_for(release));
    std::vector<std::string> aside;
    for (const std::string& entry : listing(install_root())) {
        if (entry.starts_with("state.json.broken-")) aside.push_back(entry);
    }
    ASSERT_EQ(aside.size(), 2u) << run.log;  // the folder and the file in it
    EXPECT_EQ(read_file(install_root() / aside[0] / "kept.txt"), "someone's file");
    EXPECT_NE(run.log.find(" WARN vdk_launcher: state.json is a folder: moved aside to " +
                           (install_root() / aside[0]).string() + "\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Cannot save state"), std::string::npos) << run.log;

    fs::remove(record_file().string() + ".starts");
    expect_requests(start_requests());
    const Run again = start_launcher(installed_launcher());
    expect_clean_end(again);
    expect_started_times(1);
    EXPECT_EQ(again.log.find("moved aside"), std::string::npos) << again.log;
}

// The archive's format is decided on the bytes of its name, so a home folder
// whose name is not UTF-8 installs like any other, and the application gets
// the paths' very bytes. Only the desktop entry, UTF-8 text, is left out.
TEST_F(ConvergeTest, AHomeWhoseNameIsNotUtf8Installs) {
    home_name_ = "h\xFF\xFEme";
    fs::create_directories(home());
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();
    expect_requests(start_requests(release));

    const Run run = start_launcher();

    expect_clean_end(run);
    expect_started_times(1);
    expect_installed(release, "");
    EXPECT_TRUE(fs::exists(installed_launcher()));
    const auto app = wait_for_app();
    ASSERT_TRUE(app);
    const std::map<std::string, std::string> expected = {
        {"VDK_HOME", install_root().string()},
        {"VDK_JRE_PATH", (install_root() / "jre/bin/java").string()},
        {"VDK_JAR_PATH", (install_root() / "java/electron-backend.jar").string()},
        {"VDK_UI_PATH", (install_root() / "ui").string()},
        {"VDK_UPDATE_URL", server_->base_url()},
    };
    EXPECT_EQ(app->vdk_variables, expected);
    EXPECT_NE(run.log.find(" WARN vdk_launcher::installer: Cannot write desktop entry: the path is not valid UTF-8\n"),
              std::string::npos)
        << run.log;
    EXPECT_FALSE(fs::exists(home() / ".local/share"));
    const LocalState state = load_local_state(install_root() / "state.json");
    EXPECT_EQ(state.installed, true);
    EXPECT_EQ(state.install_path, to_valid_utf8(installed_launcher().string()));
}

// HOME given relative to where the launcher starts: every path it writes is
// absolute, the desktop entry's Exec and Icon included.
TEST_F(ConvergeTest, ARelativeHomeGivesAbsolutePathsInTheDesktopEntry) {
    home_variable_ = "../home";  // from the download folder, where the launcher starts
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();
    expect_requests(start_requests(release));

    const Run run = start_launcher();

    expect_clean_end(run);
    expect_started_times(1);
    expect_installed(release, "");
    const fs::path absolute_home = downloads() / ".." / "home";
    const std::string entry = read_file(home() / ".local/share/applications/vellora-vdk-client.desktop");
    EXPECT_NE(entry.find("\nExec=" + (absolute_home / ".local/bin/vellora-vdk-client").string() + "\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nIcon=" + (absolute_home / ".local/share/icons/vellora-vdk-client.png").string() + "\n"),
              std::string::npos)
        << entry;
    const auto app = wait_for_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->vdk_variables.at("VDK_HOME"), (absolute_home / ".vellora-vdk-client").string());
    EXPECT_EQ(load_local_state(install_root() / "state.json").install_path,
              (absolute_home / ".local/bin/vellora-vdk-client").string());
}

}  // namespace
}  // namespace vdk::test
