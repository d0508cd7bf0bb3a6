/*
 * Runs self_check_launcher on small shell scripts that play a downloaded launcher, and checks its
 * verdict and the surroundings it gives the child. A table pairs each script body with the exact
 * error text expected, so the wording itself is under test. Two further tests look at the child's
 * environment and at a file that cannot be executed. Each script lies in the test's own TempDir,
 * which must outlive the check.
 */
#include "launcher_copy/self_check.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A stand-in for a downloaded launcher: a shell script with the given body.
fs::path stand_in(const TempDir& dir, const std::string& body) {
    const fs::path file = dir / "launcher";
    write_file(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms(0755));
    return file;
}

struct CheckCase {
    std::string name;
    std::string body;
    std::string error;  // empty: the check passes
};

class SelfCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SelfCheck, PassesOnlyALauncherThatExitsZeroInTime) {
    TempDir dir;
    // The one-second limit shows up in the expected text "still running after 1 s", so changing it
    // means changing that row too.
    const auto checked = self_check_launcher(stand_in(dir, GetParam().body), std::chrono::seconds(1));
    if (GetParam().error.empty()) {
        EXPECT_TRUE(checked) << checked.error();
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), GetParam().error);
    }
}

// An exit status of zero passes whatever was printed, and an error quotes the first line of
// standard error only. In the last row the shell exits with 3 at once while its `sleep 30` keeps
// standard error open: a check that read to end of file would run into the time limit instead of
// reporting the status.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfCheck,
    ::testing::Values(
        CheckCase{"answers", "echo 'vellora-vdk-client 2026.1.0 self-check ok'", ""},
        CheckCase{"older_launcher_running_offline", "echo 'ERROR: Internet connection required' >&2; exit 0", ""},
        CheckCase{"missing_library",
                  "echo 'launcher: error while loading shared libraries: libnew.so.9: cannot open shared object "
                  "file' >&2; echo second line >&2; exit 127",
                  "exit status 127: launcher: error while loading shared libraries: libnew.so.9: cannot open shared "
                  "object file"},
        CheckCase{"crash_report", "echo 'ERROR: Launcher crashed: main.cpp:1:1: boom' >&2; exit 101",
                  "exit status 101: ERROR: Launcher crashed: main.cpp:1:1: boom"},
        CheckCase{"killed_by_a_signal", "kill -SEGV $$", "killed by signal 11 (Segmentation fault)"},
        CheckCase{"never_ends", "echo waiting >&2; exec sleep 30", "still running after 1 s: waiting"},
        CheckCase{"leaves_a_child_holding_standard_error", "sleep 30 & exit 3", "exit status 3"}),
    test::by_name);

TEST(SelfCheckRun, GivesTheChildAThrowawayHomeNoDisplayAndARefusingServer) {
    TempDir dir;
    // Both display variables are set here first, so finding them gone in the child proves the
    // check removed them, even on a machine without a display.
    test::ScopedEnv display("DISPLAY", ":7");
    test::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-7");
    // Puts the throwaway HOME inside the test's folder, where its name and its removal can be
    // checked.
    test::ScopedEnv temp("TMPDIR", dir.path().string());
    const fs::path seen = dir / "seen";
    // `${DISPLAY-none}` without a colon gives "none" only for an unset variable; one that is set
    // but empty would print nothing and fail the test.
    const auto checked = self_check_launcher(
        stand_in(dir, "echo \"$VDK_SELF_CHECK|$HOME|${DISPLAY-none}|${WAYLAND_DISPLAY-none}|$VDK_UPDATE_URL\" > " +
                          seen.string() + "; touch \"$HOME/written\""));
    ASSERT_TRUE(checked) << checked.error();
    const std::string text = read_file(seen);
    EXPECT_TRUE(text.starts_with("1|" + (dir / "vdk-self-check-").string())) << text;
    EXPECT_TRUE(text.ends_with("|none|none|http://127.0.0.1:1\n")) << text;
    // The throwaway HOME is gone, with what the child wrote there.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("vdk-self-check-")) << entry.path();
    }
}

TEST(SelfCheckRun, ALauncherThatCannotBeStartedIsRefused) {
    TempDir dir;
    write_file(dir / "launcher", "not a program");
    fs::permissions(dir / "launcher", fs::perms(0755));
    const auto checked = self_check_launcher(dir / "launcher");
    ASSERT_FALSE(checked);
    // Either the start itself is reported as failed, or a child comes up and exits with 127, the
    // usual status for a command that could not be run.
    EXPECT_TRUE(checked.error().starts_with("cannot start: ") || checked.error().starts_with("exit status 127"))
        << checked.error();
}

}  // namespace
}  // namespace vdk
