// The state.json fuzzer's seeds (fuzz/seeds-state) and any input it finds at
// fault (to be kept in fuzz/regressions-state), held by the suite to the
// fuzzer's own rule: what is read, saved and read again is the same state,
// and writes the same text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/local_state.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> state_inputs() {
    std::vector<std::string> names;
    for (const char* folder : {"fuzz/seeds-state", "fuzz/regressions-state"}) {
        const fs::path dir = fs::path(VDK_SOURCE_DIR) / folder;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back((fs::path(folder) / entry.path().filename()).string());
        }
    }
    return names;
}

class StateSeeds : public ::testing::TestWithParam<std::string> {};

TEST_P(StateSeeds, ReadAndSavedReadsBackTheSame) {
    const fs::path input = fs::path(VDK_SOURCE_DIR) / GetParam();
    test::TempDir dir;
    for (const SignedSerials serials : {SignedSerials::Used, SignedSerials::Unused}) {
        const LocalState state = load_local_state(input, serials);
        ASSERT_TRUE(save_local_state(state, dir / "state.json").has_value());
        const LocalState again = load_local_state(dir / "state.json", serials);
        EXPECT_EQ(again, state);
        EXPECT_EQ(render_local_state(again), render_local_state(state));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, StateSeeds, ::testing::ValuesIn(state_inputs()), test::by_value);

TEST(StateSeedsPresent, TheSeedsHoldARecordedStateAndTheDefault) {
    const fs::path seeds = fs::path(VDK_SOURCE_DIR) / "fuzz/seeds-state";
    const LocalState full = load_local_state(seeds / "full.json", SignedSerials::Used);
    EXPECT_EQ(full.components.size(), 2u);
    EXPECT_EQ(full.launcher_serial, 200u);
    EXPECT_EQ(load_local_state(seeds / "default.json"), LocalState{});
}

}  // namespace
}  // namespace vdk
