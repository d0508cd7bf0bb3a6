// A published launcher that cannot run here never replaces the running one:
// the run goes on with the launcher it has, and later starts do not fetch
// the refused one again.
#include <string>
#include <vector>

#include "config/local_state.hpp"
#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

struct BrokenLauncher {
    std::string name;
    std::string script;  // what the published launcher does when started
    std::string reason;  // what the warning says of it
};

class LauncherTrialTest : public LauncherE2ETest, public ::testing::WithParamInterface<BrokenLauncher> {};

TEST_P(LauncherTrialTest, IsNotAppliedIsRecordedAndIsNotFetchedAgain) {
    const fs::path broken = root_ / "work/broken-launcher";
    write_file(broken, "#!/bin/sh\n" + GetParam().script + "\n");
    serve_launcher(broken);
    const std::string digest = sha256_hex_of_file(broken);
    const std::vector<ReleaseComponent> release = {backend(), application()};
    serve_version_manifest(release);
    expect_requests(start_requests(release));
    expect_requests({"/launcher/vellora-vdk-client"});

    const Run first = start_launcher();

    EXPECT_EQ(first.result.exit_code, 0);
    EXPECT_EQ(first.result.err, "");
    EXPECT_NE(first.log.find(" WARN vdk_launcher: Launcher update not applied: the new launcher does not run here: " +
                             GetParam().reason + "\n"),
              std::string::npos)
        << first.log;
    EXPECT_EQ(read_file(installed_launcher()), read_file(VDK_LAUNCHER_BINARY)) << "the running launcher stays";
    EXPECT_EQ(load_local_state(install_root() / "state.json").refused_launcher_sha256, digest);
    EXPECT_EQ(listing(install_root() / "temp"), std::vector<std::string>{});
    ASSERT_TRUE(wait_for_app());

    // Neither fetched nor tried again while the manifest names it.
    expect_requests(start_requests());
    const Run second = start_launcher(installed_launcher());
    EXPECT_EQ(second.result.err, "");
    EXPECT_NE(second.log.find("Launcher update " + digest.substr(0, 12) + " did not run here before; not tried again"),
              std::string::npos)
        << second.log;
    EXPECT_EQ(app_start_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherTrialTest,
    ::testing::Values(
        BrokenLauncher{"linked_against_a_missing_library",
                       "echo 'vellora-vdk-client: error while loading shared libraries: libnew.so.9: cannot open "
                       "shared object file: No such file or directory' >&2; exit 127",
                       "exit status 127: vellora-vdk-client: error while loading shared libraries: libnew.so.9: "
                       "cannot open shared object file: No such file or directory"},
        BrokenLauncher{"crashing_at_start", "kill -SEGV $$", "killed by signal 11 (Segmentation fault)"}),
    by_name);

}  // namespace
}  // namespace vdk::test
