// A user's starts of the launcher, end to end: first install, later starts,
// no network, and a start through a link.
#include <sys/stat.h>

#include "assets/logo.hpp"
#include "config/constants.hpp"
#include "e2e/e2e_fixture.hpp"
#include "installer/fixtures.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// The steps that the tests below share. publish_release fills release and serves it,
// install_release runs one whole start against it, and
// expect_application_started_by_installed_launcher checks what the started application recorded.
// publish_release has to come first, because install_release takes its expected requests from
// release.
class StartTest : public LauncherE2ETest {
protected:
    // Empty until publish_release fills it. The order matters: the expected requests and
    // state.json are built from this list, and the first test takes release[1] as the backend.
    std::vector<ReleaseComponent> release;

    void publish_release() {
        release = {java_runtime(), backend(), application(), interface()};
        serve_version_manifest(release);
        serve_current_launcher();
    }

    // A first start against the release: both manifests and every component.
    void install_release() {
        expect_requests(start_requests(release));
        // A failed ASSERT leaves only this helper; the calling test still runs on, with the
        // failure recorded.
        ASSERT_EQ(start_launcher().result.exit_code, 0);
        ASSERT_TRUE(wait_for_app());
        // Without this, a later wait_for_app could be answered by the record of this start instead
        // of the one under test.
        fs::remove(record_file());
    }

    // The parent must be the installed copy, even when the test started another file or a link.
    // The two counts differ in base: the parent's 1 is its own path, while the application's 0
    // means nothing was passed to it.
    void expect_application_started_by_installed_launcher() {
        const auto app = wait_for_app();
        ASSERT_TRUE(app) << "the application was not started";
        EXPECT_EQ(app->argument_count, 0);
        EXPECT_EQ(app->parent_exe, installed_launcher().string());
        EXPECT_EQ(app->parent_argument_count, 1) << "restarted with nothing but its own path";
        const fs::path root = install_root();
        // The whole map is compared, so an extra variable fails as surely as a missing one.
        // VDK_UPDATE_URL is expected to be the test server's, so a start given another address
        // cannot use this helper.
        EXPECT_EQ(app->vdk_variables, (std::map<std::string, std::string>{
                                          {"VDK_HOME", root.string()},
                                          {"VDK_JRE_PATH", (root / "jre/bin/java").string()},
                                          {"VDK_JAR_PATH", (root / "java/electron-backend.jar").string()},
                                          {"VDK_UI_PATH", (root / "ui").string()},
                                          {"VDK_UPDATE_URL", server_->base_url()},
                                      }));
    }
};

TEST_F(StartTest, FirstStartInstallsItselfAndEveryComponentAndStartsTheApplication) {
    publish_release();

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    expect_application_started_by_installed_launcher();

    // Its own copy, executable, and the menu entry with the product icon.
    EXPECT_EQ(read_file(installed_launcher()), read_file(VDK_LAUNCHER_BINARY));
    struct stat info {};
    ASSERT_EQ(::stat(installed_launcher().c_str(), &info), 0);
    // The mask keeps the setuid, setgid and sticky bits too, so the mode must be 0755 exactly.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    const std::string entry = read_file(home() / ".local/share/applications/vellora-vdk-client.desktop");
    // The newlines on both sides pin the whole line: an argument after the path would fail.
    EXPECT_NE(entry.find("\nExec=" + installed_launcher().string() + "\n"), std::string::npos) << entry;
    const auto logo = logo_png();
    // The size is passed because image data can hold zero bytes, at which a string built from the
    // pointer alone would end.
    EXPECT_EQ(read_file(home() / ".local/share/icons/vellora-vdk-client.png"),
              std::string(reinterpret_cast<const char*>(logo.data()), logo.size()));

    // The log tells the whole start: the first image's self-install survives
    // the hand-over, then the restarted copy, which found itself installed
    // and recorded, goes on in the same file.
    const std::size_t installed_at = run.log.find(" INFO vdk_launcher::installer: Installed launcher to ");
    const std::string version_line = " INFO vdk_launcher: Launcher " + std::string(LAUNCHER_VERSION) + " for linux-x64";
    // The search starts at the install message, so a version line logged before it does not count.
    // If that message is missing, the inner find gives npos, the outer one then finds nothing, and
    // both checks below fail.
    const std::size_t restarted_at = run.log.find(version_line, run.log.find("Installed launcher to"));
    EXPECT_NE(installed_at, std::string::npos) << run.log;
    EXPECT_NE(restarted_at, std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Shortcuts created/verified"), std::string::npos) << run.log;
    // Each line is looked for from the restart on, not from the line before it, so their order
    // among themselves is not checked.
    for (const char* line : {" INFO vdk_launcher: Release 1.4.2\n", " INFO vdk_launcher: Pending jre 21.0.5 (",
                             " INFO vdk_launcher: Downloaded jre: ", " INFO vdk_launcher: Installed jre in ",
                             " INFO vdk_launcher: Application started (pid "}) {
        EXPECT_NE(run.log.find(line, restarted_at), std::string::npos) << line << "\n" << run.log;
    }

    // Nothing was fetched before the restart; afterwards every component in
    // manifest order.
    EXPECT_EQ(server_->request_paths(), start_requests(release));
    expect_requests(start_requests(release));

    const fs::path root = install_root();
    EXPECT_EQ(read_file(root / "state.json"), state_json_for(release));
    EXPECT_EQ(listing(root / "temp"), Paths{});
    ASSERT_EQ(::stat((root / "jre/bin/java").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "the runtime's ELF program is made executable";
    EXPECT_EQ(read_file(root / "java/electron-backend.jar"),
              read_file(served() / release[1].served_path.substr(1)));
    EXPECT_TRUE(fs::is_regular_file(root / "app/resources/app.asar"));
    EXPECT_TRUE(fs::is_regular_file(root / "ui/index.html"));
}

TEST_F(StartTest, SecondStartDownloadsNothingAndStartsTheApplication) {
    publish_release();
    install_release();
    const std::string state = read_file(install_root() / "state.json");
    // Called without components, this leaves only what a start asks for when it has nothing to
    // download.
    expect_requests(start_requests());

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    expect_application_started_by_installed_launcher();
    EXPECT_EQ(read_file(install_root() / "state.json"), state);
}

TEST_F(StartTest, AReleaseWithoutThisPlatformStartsTheInstalledApplicationWithOneWarning) {
    publish_release();
    install_release();
    // Replaces the manifest only after the installation, which needed the one that names this
    // platform.
    write_file(served() / "version.json",
               R"({"version": "1.5.0", "platforms": {"linux-arm64": {"components": []}}})");
    expect_requests(start_requests());

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "");
    expect_application_started_by_installed_launcher();
    const std::string warning = " WARN vdk_launcher::version_check: Platform linux-x64 not found in version.json\n";
    const std::size_t first = run.log.find(warning);
    EXPECT_NE(first, std::string::npos) << run.log;
    // Searching from first + 1 skips the match already found, so any hit here is a second warning.
    EXPECT_EQ(run.log.find(warning, first + 1), std::string::npos) << "warned twice:\n" << run.log;
}

TEST_F(StartTest, OfflineFirstStartSaysThatTheInternetIsNeeded) {
    expect_requests({});  // the server is never reached

    const Run run = start_launcher(std::nullopt, unreachable_url());

    // The failure is told on stderr alone; the exit code stays 0.
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "ERROR: Update failed: Internet connection required for first install.\n");
    // The wait is short because no application is expected, and the full one would be spent on
    // every run.
    EXPECT_FALSE(wait_for_app(std::chrono::milliseconds(300)));
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot check launcher updates: "), std::string::npos);
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: "), std::string::npos);
    EXPECT_TRUE(fs::exists(installed_launcher())) << "installing itself needs no network";
}

TEST_F(StartTest, OfflineLaterStartLaunchesTheCachedInstallation) {
    publish_release();
    install_release();
    const std::string state = read_file(install_root() / "state.json");
    // Held in a variable so that the address given to the launcher and the one compared below are
    // the same.
    const std::string offline_url = unreachable_url();

    const Run run = start_launcher(installed_launcher(), offline_url);

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    // Checked by hand, since the shared helper expects the test server's address in
    // VDK_UPDATE_URL.
    const auto app = wait_for_app();
    ASSERT_TRUE(app) << "the cached application was not started";
    EXPECT_EQ(app->vdk_variables.at("VDK_UPDATE_URL"), offline_url);
    EXPECT_EQ(read_file(install_root() / "state.json"), state);
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: "), std::string::npos);
}

TEST_F(StartTest, StartThroughALinkToTheInstallPathMakesNoCopy) {
    publish_release();
    // copy_file does not create missing parent directories.
    fs::create_directories(installed_launcher().parent_path());
    fs::copy_file(VDK_LAUNCHER_BINARY, installed_launcher());
    fs::permissions(installed_launcher(), fs::perms(0755));
    const fs::path link = downloads() / "VDK Client";
    fs::create_symlink(installed_launcher(), link);
    struct stat before {};
    ASSERT_EQ(::stat(installed_launcher().c_str(), &before), 0);
    // Only the launcher was put in place by hand, so every component is still to be fetched.
    expect_requests(start_requests(release));

    const Run run = start_launcher(link);

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    expect_application_started_by_installed_launcher();
    struct stat after {};
    ASSERT_EQ(::stat(installed_launcher().c_str(), &after), 0);
    // A copy written aside and renamed over the file would have a new inode. One written in place
    // would keep it, which is why the log is checked for the install message as well.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the installed file was not replaced";
    EXPECT_EQ(run.log.find("Installed launcher to"), std::string::npos);
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Shortcuts created/verified\n"), std::string::npos);
    EXPECT_EQ(read_file(install_root() / "state.json"), state_json_for(release));
}

// An archive installs even when a rule skips some of its entries, and
// launcher.log names each one so an incomplete component is seen.
TEST_F(StartTest, EntriesTheInstallerSkipsAreNamedInTheLog) {
    ReleaseComponent runtime = java_runtime();
    const fs::path archive = served() / "components/jre-skips.tar.gz";
    fs::create_directories(archive.parent_path());
    // One entry to keep and two to skip: a FIFO, and a name that climbs out of the component's
    // folder.
    make_tar_gz(archive, "f('bin/java', b'\\x7fELF')\nfifo('bin/pipe')\nf('../escaped', b'no')");
    runtime.url = "components/jre-skips.tar.gz";
    runtime.served_path = "/components/jre-skips.tar.gz";
    // Digest and size are taken once the archive is complete, and before the manifest that
    // announces them is served.
    runtime.sha256 = sha256_hex_of_file(archive);
    runtime.size = fs::file_size(archive);
    const std::vector<ReleaseComponent> release = {runtime, backend(), application(), interface()};
    serve_version_manifest(release);
    serve_current_launcher();
    expect_requests(start_requests(release));

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app());
    for (const std::string& line : {std::string(" WARN vdk_launcher::installer: jre: entry \"bin/pipe\" skipped: a FIFO\n"),
                                    std::string(" WARN vdk_launcher::installer: jre: entry \"../escaped\" skipped: "
                                                "its name has a \"..\" component\n")}) {
        EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
    }
    EXPECT_TRUE(fs::exists(install_root() / "jre/bin/java"));
    // Taken from the jre folder, "../escaped" would land here.
    EXPECT_FALSE(fs::exists(install_root() / "escaped"));
}

}  // namespace
}  // namespace vdk::test
