/*
 * Plants files and folders under hidden names such as ".jre.staging-1-12345" and checks which of
 * them two clean-up functions delete. remove_leftovers_beside runs first, with the path of one
 * program, and may take just that program's temporaries; remove_leftovers_in then sweeps the same
 * folder for names of the general pattern. Both return the paths they removed, so the table test
 * joins the two lists and compares them with the flags of its row. Separate tests cover a symlink
 * and a missing folder.
 */
#include "installer/leftovers.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct NameCase {
    const char* label;
    std::string name;
    bool leftover_in_folder;     // removed by remove_leftovers_in
    bool leftover_of_launcher;   // removed by remove_leftovers_beside(".../vellora-vdk-client")
};

// Whatever process id a leftover's name carries (1, as under a PID namespace,
// or a process that is alive), it is removed: the lock holder alone is at work.
const std::string ALIVE = std::to_string(::getpid());

// The rows pin the pattern down: a dot, a name that is not empty, ".tmp-" or ".staging-", then at
// least one more character. ".jre.tmp-" stops right after the kind and "..tmp-1" has no name
// between its dots, so both stay.
const NameCase NAMES[] = {
    {"StateFileTemporary", ".state.json.tmp-" + ALIVE + "-0", true, false},
    {"StagingWithPidOne", ".jre.staging-1-12345", true, false},
    {"StagingOfALiveProcess", ".app.staging-" + ALIVE + "-9", true, false},
    {"StagingSetAside", ".jre.staging-77-previous", true, false},
    {"LauncherTemporary", ".vellora-vdk-client.tmp-1-3", true, true},
    {"LauncherStagingName", ".vellora-vdk-client.staging-4", true, true},
    {"OtherProgramsTemporary", ".bashrc.tmp-12", true, false},
    {"ComponentItself", "jre", false, false},
    {"LauncherItself", "vellora-vdk-client", false, false},
    {"NoLeadingDot", "vellora-vdk-client.tmp-1", false, false},
    {"NothingAfterTheKind", ".jre.tmp-", false, false},
    {"NoNameBeforeTheKind", "..tmp-1", false, false},
    {"SimilarButNotTheKind", ".jre.tmpfile-1", false, false},
    {"LauncherPrefixOfALongerName", ".vellora-vdk-client-beta.tmp-1", true, false},
};

class Leftovers : public ::testing::TestWithParam<NameCase> {
protected:
    TempDir temp;
};

// Files and folders alike, a read-only half-written folder included.
void plant(const fs::path& path, bool as_folder) {
    if (!as_folder) {
        test::write_file(path, "half written");
        return;
    }
    test::write_file(path / "half" / "written", "x");
    // Without write permission on "half", an ordinary user cannot delete "written" until the
    // remover has given that permission back.
    fs::permissions(path / "half", fs::perms(0555));
}

TEST_P(Leftovers, OnlyNamesOfTheLaunchersOwnPatternAreRemoved) {
    const NameCase& c = GetParam();
    for (const bool as_folder : {false, true}) {
        SCOPED_TRACE(as_folder ? "folder" : "file");
        const fs::path folder = temp / (as_folder ? "folders" : "files");
        fs::create_directories(folder);
        plant(folder / c.name, as_folder);

        const auto beside = remove_leftovers_beside(folder / "vellora-vdk-client");
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.leftover_of_launcher);
        // Runs second, so a launcher leftover is already gone by now and must not be reported
        // again.
        const auto in = remove_leftovers_in(folder);
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.leftover_in_folder && !c.leftover_of_launcher);

        std::vector<fs::path> removed = beside;
        removed.insert(removed.end(), in.begin(), in.end());
        const bool expected_removed = c.leftover_in_folder || c.leftover_of_launcher;
        // The exact list matters: a path named by both calls would appear twice and fail here.
        EXPECT_EQ(removed, expected_removed ? std::vector<fs::path>{folder / c.name} : std::vector<fs::path>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Leftovers, ::testing::ValuesIn(NAMES),
                         [](const auto& info) { return vdk::test::param_name(info.param.label); });

TEST(LeftoversOf, ALinkNamedLikeALeftoverIsRemovedWithoutTouchingWhatItPointsTo) {
    TempDir temp;
    test::write_file(temp / "outside" / "keep", "kept");
    fs::create_directories(temp / "root");
    fs::create_directory_symlink(temp / "outside", temp / "root" / ".jre.staging-1-2");

    EXPECT_EQ(remove_leftovers_in(temp / "root"), std::vector<fs::path>{temp / "root" / ".jre.staging-1-2"});

    // Asks about the link itself. Plain fs::exists follows it and would also say false for a link
    // still there whose target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "root" / ".jre.staging-1-2")));
    EXPECT_EQ(test::read_file(temp / "outside" / "keep"), "kept");
}

TEST(LeftoversOf, AMissingFolderHasNone) {
    TempDir temp;
    EXPECT_TRUE(remove_leftovers_in(temp / "missing").empty());
    EXPECT_TRUE(remove_leftovers_beside(temp / "missing" / "jre").empty());
}

}  // namespace
}  // namespace vdk
