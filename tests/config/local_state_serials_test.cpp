// The serials of signed manifests in state.json: written after the other
// keys, and only when set, so a launcher without release keys keeps writing
// the very same file.
#include <gtest/gtest.h>

#include "config/local_state.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(LocalStateSerials, AreWrittenLastAndLoadBack) {
    TempDir dir;
    LocalState state;
    state.installed = true;
    state.version_serial = 42;
    state.launcher_serial = 18446744073709551615ull;
    ASSERT_TRUE(save_local_state(state, dir / "state.json"));
    EXPECT_EQ(read_file(dir / "state.json"),
              "{\n  \"appVersion\": null,\n  \"launcherVersion\": null,\n  \"components\": {},\n"
              "  \"installed\": true,\n  \"installPath\": null,\n  \"versionSerial\": 42,\n"
              "  \"launcherSerial\": 18446744073709551615\n}");
    EXPECT_EQ(load_local_state(dir / "state.json"), state);
}

TEST(LocalStateSerials, UnsetSerialsLeaveTheFileAsBefore) {
    LocalState state;
    state.version_serial = 7;
    const auto with_one = render_local_state(state);
    ASSERT_TRUE(with_one);
    EXPECT_TRUE(with_one->ends_with("\"installPath\": null,\n  \"versionSerial\": 7\n}")) << *with_one;
    const auto without = render_local_state(LocalState{});
    ASSERT_TRUE(without);
    EXPECT_EQ(without->find("Serial"), std::string::npos);
}

TEST(LocalStateSerials, AWrongTypeMakesTheFileUnusable) {
    TempDir dir;
    for (const char* value : {"-1", "1.5", "\"42\"", "1e3", "true"}) {
        write_file(dir / "state.json",
                   std::string("{\"components\": {\"a\": {\"version\": \"1\", \"sha256\": \"x\"}}, \"versionSerial\": ") +
                       value + "}");
        EXPECT_EQ(load_local_state(dir / "state.json"), LocalState{}) << value;
    }
    write_file(dir / "state.json", "{\"components\": {}, \"launcherSerial\": null}");
    EXPECT_EQ(load_local_state(dir / "state.json").launcher_serial, std::nullopt);
}

}  // namespace
}  // namespace vdk
