// Telling from /proc whether the application runs from the install root:
// real programs and scripts started here, each ended with the test.
#include "app_launcher/running_application.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/background_process.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::BackgroundProcess;

// Long enough for any test, short enough that a crashed one leaves nothing for long.
const std::string SECONDS = "60";

// The sleep line keeps the interpreter alive while a test looks for it, and the default mode lets
// the kernel start the file directly by its path.
void write_script(const fs::path& file, const std::string& first_line, fs::perms mode = fs::perms(0755)) {
    test::write_file(file, first_line + "\nsleep " + SECONDS + "\n");
    fs::permissions(file, mode);
}

// Copied, not linked, so that the running program's own file lies at the given path. copy_file
// does not create folders, hence the first call, and it throws if the target already exists.
fs::path copy_of_sleep(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fs::copy_file("/bin/sleep", file);
    return file;
}

// The process is made by a function because the root it needs exists only once a test's fixture
// does.
struct RunningCase {
    const char* name;
    // Starts the process under test, given the install root.
    std::function<std::unique_ptr<BackgroundProcess>(const fs::path& root)> start;
    // True when the started process must be the one found, false when the search must find none.
    bool counts;
};

std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& argv, const fs::path& working_dir = {}) {
    return std::make_unique<BackgroundProcess>(argv, working_dir);
}

const RunningCase CASES[] = {
    {"ProgramInsideTheRoot",
     [](const fs::path& root) { return start({copy_of_sleep(root / "jre/bin/java").string(), SECONDS}); }, true},
    {"ProgramDeletedSinceItStarted",
     [](const fs::path& root) {
         const fs::path program = copy_of_sleep(root / "app/vellora-vdk-client");
         auto process = start({program.string(), SECONDS});
         // Removed only after the start: Linux then appends " (deleted)" to the target of
         // /proc/<pid>/exe, so the link no longer reads as the plain path.
         fs::remove(program);
         return process;
     },
     true},
    {"ScriptInsideTheRoot",
     [](const fs::path& root) {
         // For a script the kernel runs /bin/sh with the script's path as argument, so the
         // executable lies outside the root and only the command line points into it.
         write_script(root / "app/vellora-vdk-client", "#!/bin/sh");
         return start({(root / "app/vellora-vdk-client").string()});
     },
     true},
    {"ScriptWithAnInterpreterOption",
     [](const fs::path& root) {
         // The option comes before the path: "/bin/sh", "-e", then the script, which moves it from
         // the second to the third argument.
         write_script(root / "app/vellora-vdk-client", "#!/bin/sh -e");
         return start({(root / "app/vellora-vdk-client").string()});
     },
     true},
    {"ScriptNamedRelativeToItsWorkingFolder",
     [](const fs::path& root) {
         write_script(root / "app/vellora-vdk-client", "#!/bin/sh");
         // The argument names the root only when joined to the process's working folder.
         return start({"/bin/sh", "app/vellora-vdk-client"}, root);
     },
     true},
    {"ProgramOutsideWorkingInsideTheRoot", [](const fs::path& root) { return start({"/bin/sleep", SECONDS}, root); },
     false},
    {"ProgramReadingAFileOfTheRoot",
     [](const fs::path& root) {
         test::write_file(root / "launcher.log", "a line\n");
         // The same shape as an interpreter with an option and a script, yet the path in the root
         // is only data to read.
         return start({"/usr/bin/tail", "-f", (root / "launcher.log").string()});
     },
     false},
    {"ProgramBesideTheRoot",
     [](const fs::path& root) {
         // Named like the root with more after it: not inside it.
         return start({copy_of_sleep(root.string() + "-old/sleep").string(), SECONDS});
     },
     false},
};

class RunningApplication : public ::testing::TestWithParam<RunningCase> {
protected:
    test::TempDir temp;
    // Initialised from temp, so it must be declared after it. The folder itself is left for each
    // test to create.
    fs::path root = temp / "home/.vellora-vdk-client";
};

TEST_P(RunningApplication, IsAProcessRunningFromTheInstallRoot) {
    fs::create_directories(root / "app");
    // Held until the test ends, so the process is still there during the search.
    const auto process = GetParam().start(root);
    const std::optional<pid_t> found = process_running_from(root);
    if (GetParam().counts) {
        EXPECT_EQ(found, process->pid());
    } else {
        EXPECT_EQ(found, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, RunningApplication, ::testing::ValuesIn(CASES), test::by_name);

// A plain TEST_F can use this parameterised fixture as long as it never calls GetParam().
TEST_F(RunningApplication, IsFoundThroughARootReachedByALink) {
    fs::create_directories(root);
    fs::create_directory_symlink(root, temp / "linked-root");
    // Started by the real path but searched for by the link, so comparing the two as text would
    // not match.
    const BackgroundProcess process({copy_of_sleep(root / "app/vellora-vdk-client").string(), SECONDS});
    EXPECT_EQ(process_running_from(temp / "linked-root"), process.pid());
}

TEST_F(RunningApplication, NothingRunningFromAFreshRootIsNothing) {
    fs::create_directories(root);
    EXPECT_EQ(process_running_from(root), std::nullopt);
    // A root that does not exist gives the same empty answer as one with nothing running.
    EXPECT_EQ(process_running_from(temp / "nowhere"), std::nullopt);
}

}  // namespace
}  // namespace vdk
