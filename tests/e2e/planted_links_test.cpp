// Links planted among the launcher's own files (a download, a resume record,
// the launcher's update, the log, the lock): each is replaced by a file of
// the launcher's own, and the file it led to stays as it was.
#include <fstream>
#include <string>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

struct Planted {
    std::string name;
    std::string path;  // below the install root
    bool launcher_update = false;  // a newer launcher is published, so its download runs
};

const Planted PLANTED[] = {
    {"download", "temp/backend.jar"},
    {"resume record", "temp/backend.jar.resume"},
    {"launcher update", "temp/launcher_update_tmp", true},
    {"log", "launcher.log"},
    {"lock", "launcher.lock"},
};

class PlantedLinkTest : public LauncherE2ETest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedLinkTest, IsReplacedAndTheFileItLedToStaysAsItWas) {
    const Planted& planted = GetParam();
    const fs::path victim = root_ / "work" / "victim";
    write_file(victim, "the victim's own bytes\n");
    const fs::path link = install_root() / planted.path;
    fs::create_directories(link.parent_path());
    fs::create_symlink(victim, link);
    const std::vector<ReleaseComponent> release = {backend(), application()};
    serve_version_manifest(release);
    const fs::path newer = root_ / "work" / "newer-launcher";
    if (planted.launcher_update) {
        fs::copy_file(VDK_LAUNCHER_BINARY, newer);
        { std::ofstream(newer, std::ios::app | std::ios::binary) << "\nnext release\n"; }
        serve_launcher(newer);
        // Fetched whole, and the restarted launcher reads its manifest again.
        expect_requests({"/launcher-version.json", "/launcher/vellora-vdk-client"});
    } else {
        serve_current_launcher();
    }
    // Every download whole: no planted link passes for one begun earlier.
    expect_requests(start_requests(release));

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(read_file(victim), "the victim's own bytes\n");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
    EXPECT_EQ(sha256_hex_of_file(install_root() / "java/electron-backend.jar"), release[0].sha256);
    EXPECT_EQ(listing(install_root() / "temp"), std::vector<std::string>{});
    if (planted.launcher_update) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed_launcher())));
        EXPECT_EQ(read_file(installed_launcher()), read_file(newer));
    }
    if (planted.path == "launcher.log") {
        EXPECT_NE(run.log.find(" INFO vdk_launcher: Application started (pid "), std::string::npos) << run.log;
    }
    if (planted.path == "launcher.lock") {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    }
}

INSTANTIATE_TEST_SUITE_P(AtTheLaunchersOwnPaths, PlantedLinkTest, ::testing::ValuesIn(PLANTED), by_name);

}  // namespace
}  // namespace vdk::test
