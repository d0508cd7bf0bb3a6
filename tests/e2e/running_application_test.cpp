// A start while the application runs from the install root replaces
// nothing: the application is started again (it keeps one instance of
// itself) and the update waits for a start with nothing running.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "support/background_process.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

const char* const RUNNING_LINE = " INFO vdk_launcher: The application is running: updates wait for its next start\n";

// Every entry below `root` with what a replacement would change: its
// inode, kind, size and modification time. The log is new on every start.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "launcher.log") continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        tree[fs::relative(it->path(), root).string()] =
            std::to_string(info.st_ino) + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_size) +
            " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return tree;
}

struct RunningCase {
    const char* name;
    // Starts what runs from the install root while the launcher starts.
    std::function<std::unique_ptr<BackgroundProcess>(const fs::path& root)> start;
};

const RunningCase CASES[] = {
    // The runtime's program itself (here a copy of sleep), as the backend runs it.
    {"JavaRuntimeRunning",
     [](const fs::path& root) {
         fs::copy_file("/bin/sleep", root / "jre/bin/java", fs::copy_options::overwrite_existing);
         fs::permissions(root / "jre/bin/java", fs::perms(0755));
         return std::make_unique<BackgroundProcess>(std::vector<std::string>{(root / "jre/bin/java").string(), "60"});
     }},
    // A script of the application, run by its interpreter.
    {"ApplicationScriptRunning",
     [](const fs::path& root) {
         write_file(root / "app/resources/helper", "#!/bin/sh\nsleep 60\n");
         fs::permissions(root / "app/resources/helper", fs::perms(0755));
         return std::make_unique<BackgroundProcess>(std::vector<std::string>{(root / "app/resources/helper").string()});
     }},
};

class RunningApplicationTest : public LauncherE2ETest, public ::testing::WithParamInterface<RunningCase> {};

TEST_P(RunningApplicationTest, LeavesTheTreeUntouchedStartsItAgainAndUpdatesOnceNothingRuns) {
    const std::vector<ReleaseComponent> first = {java_runtime(), backend(), application()};
    ASSERT_NO_FATAL_FAILURE(install_first(first));

    auto running = GetParam().start(install_root());
    const auto before = tree_of(install_root());
    const std::vector<ReleaseComponent> second = {java_runtime("2"), backend("2"), first[2]};
    serve_version_manifest(second, "1.5.0");
    expect_requests(start_requests());  // the manifests, nothing to install

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app()) << "not started again\n" << run.log;
    EXPECT_NE(run.log.find(RUNNING_LINE), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Pending "), std::string::npos) << run.log;
    EXPECT_EQ(tree_of(install_root()), before);
    EXPECT_EQ(app_start_count(), 2u);

    // Once it has ended, the next start updates.
    running.reset();
    fs::remove(record_file());
    expect_requests(start_requests({second[0], second[1]}));
    const Run later = start_launcher(installed_launcher());
    EXPECT_EQ(later.result.err, "");
    EXPECT_TRUE(wait_for_app()) << later.log;
    EXPECT_EQ(later.log.find(RUNNING_LINE), std::string::npos) << later.log;
    EXPECT_EQ(read_file(install_root() / "state.json"), state_json_for(second, "1.5.0"));
}

INSTANTIATE_TEST_SUITE_P(Processes, RunningApplicationTest, ::testing::ValuesIn(CASES), by_name);

}  // namespace
}  // namespace vdk::test
