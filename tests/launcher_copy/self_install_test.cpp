/*
 * Exercises self_install_from, which compares the running path with the install path and then
 * leaves things alone, registers the launcher where it is, or copies it and restarts from the
 * copy. The tests use a shell script as the launcher and check the outcome, the state in memory,
 * the state file and the desktop entry. A successful copy replaces the calling process, so that
 * test makes the call in a child process and reads what the restarted script left behind.
 */
#include "launcher_copy/self_install.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "support/files.hpp"
#include "support/in_child.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class SelfInstallTest : public ::testing::Test {
protected:
    test::ThrowawayHome home;
    // Built from home, which therefore has to be declared before the three paths.
    fs::path target = home / ".local/bin/vellora-vdk-client";
    fs::path entry = home / ".local/share/applications/vellora-vdk-client.desktop";
    fs::path state_file = home / ".vellora-vdk-client/state.json";

    // A stand-in launcher: a script that writes its arguments next to itself.
    fs::path make_script(const fs::path& path) {
        // Started as /x/v with no arguments, the script writes "/x/v|0|" to /x/v.ran, so the file
        // proves both that it ran and how it was called.
        write_file(path, "#!/bin/sh\necho \"$0|$#|$*\" > \"$0.ran\"\n");
        fs::permissions(path, fs::perms(0755));
        return path;
    }
};

TEST_F(SelfInstallTest, RunningFromTheInstallPathAndRecordedIsAlreadyInstalled) {
    make_script(target);
    LocalState state;
    state.installed = true;
    const LocalState before = state;

    auto outcome = self_install_from(target, target, state, state_file);

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, InstallOutcome::AlreadyInstalled);
    // install_path was not set above and must not be filled in now: an installed launcher causes
    // no change of state and no write of the state file.
    EXPECT_EQ(state, before);
    EXPECT_FALSE(fs::exists(state_file));
    EXPECT_TRUE(fs::exists(entry)) << "every start makes sure the entry exists";
}

TEST_F(SelfInstallTest, StartedThroughALinkToTheInstallPathRegistersWithoutCopying) {
    make_script(target);
    const fs::path link = home / "Downloads/launcher";
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    LocalState state;

    auto outcome = self_install_from(link, target, state, state_file);

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, InstallOutcome::Registered);
    EXPECT_EQ(state.installed, true);
    // The path behind the link is recorded, so deleting the link later does not break the
    // registration.
    EXPECT_EQ(state.install_path, target.string());
    // Loading the file again shows that the change was saved, not just made in memory.
    EXPECT_EQ(load_local_state(state_file), state);
    EXPECT_NE(read_file(entry).find("Exec=" + target.string() + "\n"), std::string::npos);
    // Still a link, so nothing was written over the path the launcher was started from.
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(SelfInstallTest, ProgramFilesCopyNamedForTheProductStaysWhereItIs) {
    const fs::path running = make_script(home / "PROGRAM Files/Tools/My-Vellora-Launcher");
    LocalState state;

    auto outcome = self_install_from(running, target, state, state_file);

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, InstallOutcome::Registered);
    EXPECT_EQ(state.install_path, running.string());
    // The launcher is registered at its own location, and no second copy appears at the install
    // path.
    EXPECT_FALSE(fs::exists(target));
    // The folder name contains a space, hence the quotes that the previous test's Exec line does
    // not have.
    EXPECT_NE(read_file(entry).find("Exec=\"" + running.string() + "\"\n"), std::string::npos);
}

TEST(InstalledInProgramFiles, NeedsBothTheFolderAndTheProductName) {
    struct Case {
        const char* path;
        bool expected;
    };
    // The folder phrase has to be in a parent folder and the product name in the file name itself;
    // swapping the places, as in "Downloads/Program Files vellora", does not count. Case is
    // ignored but accents are not, so É does not match e, and bytes that are not UTF-8 do not
    // prevent a match.
    const Case cases[] = {
        {"/opt/Program Files/vellora", true},
        {"/mnt/c/PROGRAM FILES (x86)/VELLORA VDK.exe", true},
        {"/x/Program Files/Vellora/launcher", false},
        {"/x/programfiles/vellora", false},
        {"/x/Program Files/other", false},
        {"/x/Downloads/Program Files vellora", false},
        {"/x/PROGRAM F\xC4\xB0LES/vellora", true},  // dotted capital I lowers to i
        {"/x/\xC3\x9C/Program Files/V\xC3\x89LLORA", false},
        {"vellora", false},
        {"/x/Program Files\xff/vellora\xff", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(installed_in_program_files(c.path), c.expected);
    }
}

TEST_F(SelfInstallTest, CopyFailuresNameTheStepAndLeaveTheStateAlone) {
    const fs::path running = make_script(home / "Downloads/launcher");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected_prefix;
    };
    // Both failures happen before the restart, so the call returns and can be made in the test
    // process itself.
    const std::vector<Case> cases = {
        {"bin is a file", [&] { write_file(target.parent_path(), "x"); },
         "Cannot create install dir " + target.parent_path().string() + ": "},
        {"target is a folder in use", [&] { write_file(target / "keep", "x"); },
         "Cannot copy launcher to " + target.string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / ".local");
        c.arrange();
        LocalState state;
        auto outcome = self_install_from(running, target, state, state_file);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with(c.expected_prefix)) << outcome.error();
        // Nothing is recorded when the copy fails; otherwise a later start would take the launcher
        // for installed.
        EXPECT_EQ(state, LocalState{});
        EXPECT_FALSE(fs::exists(state_file));
    }
}

// The copy replaces even a program that is running from the install path
// right now, gets mode 0755, is recorded, and is restarted with no arguments.
TEST_F(SelfInstallTest, CopiesOverARunningProgramRecordsAndRestartsFromTheCopy) {
    const fs::path running = make_script(home / "Downloads/launcher");
    fs::create_directories(target.parent_path());
    // A real binary is needed here: for a script, the running program file would be the shell.
    // Linux refuses to open a running binary for writing, so the copy has to put a new file in its
    // place.
    fs::copy_file("/bin/sleep", target);
    // Differs from the expected 0755, so a mode carried over from the old file would be noticed.
    fs::permissions(target, fs::perms(0700));
    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        ::execl(target.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Gives the child time to get from fork to exec, so that the target really is running when it
    // is replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const int status = test::run_in_child([&] {
        LocalState state;
        auto outcome = self_install_from(running, target, state, state_file);
        return outcome ? 10 : 20;  // only reached when the restart failed
    });
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);

    // Zero is the exit status of the restarted script; 10 or 20 would mean that the call came
    // back.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(target.string() + ".ran"), target.string() + "|0|\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask also covers the setuid, setgid and sticky bits, which have to be clear.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    const LocalState saved = load_local_state(state_file);
    EXPECT_EQ(saved.installed, true);
    EXPECT_EQ(saved.install_path, target.string());
    EXPECT_TRUE(fs::exists(entry));
    // Apart from the script's own output the folder holds just the launcher, so no temporary file
    // of the copy is left over.
    for (const auto& item : fs::directory_iterator(target.parent_path())) {
        EXPECT_TRUE(item.path() == target || item.path() == target.string() + ".ran") << item.path();
    }
}

}  // namespace
}  // namespace vdk
