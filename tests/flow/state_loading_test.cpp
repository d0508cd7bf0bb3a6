// What a start does with the thing at state.json: a regular file is read as
// it is; anything else is moved aside under a dated name and replaced by a
// fresh default file, so the saves of the start can land.
#include "flow/state_loading.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// `make` puts one odd thing at a path where nothing stands yet. PrintTo lets a failure show the
// case's name.
struct OddCase {
    std::string name;
    std::function<void(const fs::path&)> make;
    friend void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }
};

class OddStateFile : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddStateFile, IsMovedAsideAndAFreshFileWritten) {
    TempDir dir;
    const fs::path state_file = dir / "state.json";
    GetParam().make(state_file);
    // The type is read without following links, so a link to a device is compared as a link, both
    // here and after the move.
    const auto before = fs::symlink_status(state_file).type();

    const LocalState state = load_or_renew_state(state_file, SignedSerials::Used);

    EXPECT_EQ(state, LocalState{});
    // Again without following links: a link that leads to a regular file would not pass for the
    // fresh file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(state_file)));
    EXPECT_EQ(read_file(state_file), *render_local_state(LocalState{}));
    const std::vector<std::string> names = test::names_in(dir.path());
    // Exactly two names: the fresh file and the one moved aside. Index 1 counts on the shorter
    // "state.json" being listed first.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with("state.json.broken-")) << names[1];
    // The stamp comes from the clock, so only its length can be compared; an equal length also
    // means that no "-2" was added.
    EXPECT_EQ(names[1].size(), std::string("state.json.broken-20270103T053135Z").size()) << names[1];
    EXPECT_EQ(fs::symlink_status(dir / names[1]).type(), before);
}

// Reading some of these would not end: opening a fifo waits for a writer, and /dev/zero never runs
// out of bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OddStateFile,
    ::testing::Values(
        OddCase{"Folder", [](const fs::path& p) { write_file(p / "inside.txt", "kept"); }},
        OddCase{"EmptyFolder", [](const fs::path& p) { fs::create_directory(p); }},
        OddCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        OddCase{"LinkToADevice", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        OddCase{"DanglingLink", [](const fs::path& p) { fs::create_symlink("nowhere", p); }}),
    test::by_name);

TEST(StateLoading, ARegularFileIsReadAndNothingMoved) {
    TempDir dir;
    LocalState saved;
    saved.components["jre"] = {"21", std::string(64, 'a')};
    saved.version_serial = 7;
    ASSERT_TRUE(save_local_state(saved, dir / "state.json").has_value());

    // Equality with `saved` covers the component and the serial 7, so a default state returned by
    // mistake would fail.
    EXPECT_EQ(load_or_renew_state(dir / "state.json", SignedSerials::Used), saved);
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(StateLoading, NoFileIsTheDefaultAndWritesNothing) {
    TempDir dir;
    EXPECT_EQ(load_or_renew_state(dir / "state.json", SignedSerials::Unused), LocalState{});
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{});
}

TEST(StateLoading, TheNameAsideCarriesTheTimeAndNeverTakesAnOldOne) {
    TempDir dir;
    // Built from parts as a system clock time, which is UTC: 2027-01-03 05:31:35 becomes
    // 20270103T053135Z.
    const auto when = std::chrono::sys_days(std::chrono::year(2027) / 1 / 3) + std::chrono::hours(5) +
                      std::chrono::minutes(31) + std::chrono::seconds(35);
    const fs::path first = broken_state_name(dir / "state.json", when);
    EXPECT_EQ(first, dir / "state.json.broken-20270103T053135Z");
    // Once the first name is taken, even by a folder, the same second yields that name with "-2"
    // added.
    fs::create_directory(first);
    EXPECT_EQ(broken_state_name(dir / "state.json", when), dir / "state.json.broken-20270103T053135Z-2");
}

}  // namespace
}  // namespace vdk
