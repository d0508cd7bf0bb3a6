// An installation repairs itself: a component removed after it was recorded
// is downloaded and installed again on the next start, and only that one.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Installs a release, damages one component behind the launcher's back and checks that the next
// start notices, says why and fetches that component alone. Each case pairs a damage, run on the
// install root, with the words the log must use for it. The test depends on its order: the state
// is read after the first install and before the damage, and the expected requests are set before
// the second start. Afterwards the recorded state must be unchanged and all components in place.
struct RepairCase {
    const char* name;
    const char* id;                               // the component that comes again
    std::function<void(const fs::path&)> damage;  // given the install root
    const char* what;                             // the log's word for it
};

const RepairCase CASES[] = {
    {"ApplicationDeleted", "app", [](const fs::path& root) { fs::remove_all(root / "app"); }, "is missing"},
    {"JavaRuntimeDeleted", "jre", [](const fs::path& root) { fs::remove_all(root / "jre"); }, "is missing"},
    {"ApplicationReplacedByALinkToAFile", "app",
     [](const fs::path& root) {
         // The path still exists afterwards, through the link, so a mere test for existence would
         // take the application as installed.
         fs::remove_all(root / "app");
         write_file(root / "app-notes.txt", "not an application");
         fs::create_symlink(root / "app-notes.txt", root / "app");
     },
     "is not a folder"},
    {"JavaRuntimeLinkLeadingNowhere", "jre",
     [](const fs::path& root) {
         // jre-elsewhere is never created, so following the link finds nothing although the entry
         // jre itself exists; the log therefore says "is missing", and the reinstall has to
         // replace the link.
         fs::rename(root / "jre", root / "jre-moved");
         fs::create_directory_symlink(root / "jre-elsewhere", root / "jre");
         fs::remove_all(root / "jre-moved");
     },
     "is missing"},
    {"BackendDeleted", "backend", [](const fs::path& root) { fs::remove_all(root / "java"); }, "is missing"},
};

class RepairTest : public LauncherE2ETest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, AComponentRemovedSinceItWasRecordedIsInstalledAgain) {
    const RepairCase& c = GetParam();
    const std::vector<ReleaseComponent> release = {java_runtime(), backend(), application()};
    // A fatal failure inside the helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(install_first(release));
    const std::string recorded = read_file(install_root() / "state.json");

    c.damage(install_root());
    // The result is dereferenced unchecked, so each case's id must be one of the three components
    // in `release`.
    const ReleaseComponent& damaged = *std::find_if(release.begin(), release.end(),
                                                    [&](const ReleaseComponent& r) { return r.id == c.id; });
    // That one component comes again, whole, and nothing else.
    expect_requests(start_requests({damaged}));
    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app()) << run.log;
    const std::string target = (install_root() / damaged.destination).string();
    EXPECT_NE(run.log.find(" WARN vdk_launcher: " + std::string(c.id) + " is recorded as installed, but " + target +
                           " " + c.what + ": installing it again\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Installed " + std::string(c.id) + " in "), std::string::npos)
        << run.log;
    // The same bytes came again, so the state must match the earlier file exactly.
    EXPECT_EQ(read_file(install_root() / "state.json"), recorded);
    // Every component is checked, whichever was damaged, so a repair that harms its neighbours
    // fails too.
    EXPECT_EQ(read_file(install_root() / "jre/bin/java"), read_file("/bin/true"));
    EXPECT_TRUE(fs::is_regular_file(install_root() / "java/electron-backend.jar"));
    EXPECT_TRUE(fs::is_regular_file(install_root() / "app/resources/app.asar"));
}

INSTANTIATE_TEST_SUITE_P(Damage, RepairTest, ::testing::ValuesIn(CASES), by_name);

}  // namespace
}  // namespace vdk::test
