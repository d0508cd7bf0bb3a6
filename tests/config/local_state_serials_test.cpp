// The serials of signed manifests in state.json: written after the other
// keys, and only when set, so a launcher without release keys keeps writing
// the very same file; read only by a launcher with release keys.
#include <gtest/gtest.h>

#include "config/local_state.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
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
    EXPECT_EQ(load_local_state(dir / "state.json", SignedSerials::Used), state);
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

// How the serials in a file are read: by a launcher with release keys as
// serials, a wrong type as absent; by one without keys as unknown keys. The
// recorded components stay either way.
struct SerialReadCase {
    std::string name;
    SignedSerials serials;
    std::string members;  // added to a state with one component
    std::optional<std::uint64_t> version_serial;
    std::optional<std::uint64_t> launcher_serial;
};

class LocalStateSerialReading : public ::testing::TestWithParam<SerialReadCase> {};

TEST_P(LocalStateSerialReading, KeepsTheComponentsAndReadsOnlyUsableSerials) {
    const SerialReadCase& c = GetParam();
    TempDir dir;
    write_file(dir / "state.json",
               "{\"components\": {\"a\": {\"version\": \"1\", \"sha256\": \"x\"}}" + c.members + "}");

    const LocalState state = load_local_state(dir / "state.json", c.serials);

    EXPECT_EQ(state.components, (std::map<std::string, ComponentState>{{"a", {"1", "x"}}}));
    EXPECT_EQ(state.version_serial, c.version_serial);
    EXPECT_EQ(state.launcher_serial, c.launcher_serial);
    // What was not read is not written back.
    const auto saved = render_local_state(state);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find("versionSerial") != std::string::npos, c.version_serial.has_value()) << *saved;
    EXPECT_EQ(saved->find("launcherSerial") != std::string::npos, c.launcher_serial.has_value()) << *saved;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LocalStateSerialReading,
    ::testing::Values(
        SerialReadCase{"WithKeysBothRead", SignedSerials::Used, ", \"versionSerial\": 42, \"launcherSerial\": 7", 42,
                       7},
        SerialReadCase{"WithKeysNullIsAbsent", SignedSerials::Used, ", \"launcherSerial\": null", std::nullopt,
                       std::nullopt},
        SerialReadCase{"WithKeysAStringIsAbsent", SignedSerials::Used,
                       ", \"versionSerial\": \"abc\", \"launcherSerial\": 7", std::nullopt, 7},
        SerialReadCase{"WithKeysANegativeIsAbsent", SignedSerials::Used, ", \"versionSerial\": -1", std::nullopt,
                       std::nullopt},
        SerialReadCase{"WithKeysAFractionIsAbsent", SignedSerials::Used, ", \"launcherSerial\": 1.5", std::nullopt,
                       std::nullopt},
        SerialReadCase{"WithKeysAnExponentIsAbsent", SignedSerials::Used, ", \"versionSerial\": 1e3", std::nullopt,
                       std::nullopt},
        SerialReadCase{"WithKeysABooleanIsAbsent", SignedSerials::Used, ", \"launcherSerial\": true", std::nullopt,
                       std::nullopt},
        SerialReadCase{"WithKeysARepeatedSerialIsAbsent", SignedSerials::Used,
                       ", \"versionSerial\": 1, \"versionSerial\": 2, \"launcherSerial\": 3", std::nullopt, 3},
        SerialReadCase{"WithoutKeysAStringIsAnUnknownKey", SignedSerials::Unused,
                       ", \"versionSerial\": \"abc\", \"launcherSerial\": [1]", std::nullopt, std::nullopt},
        SerialReadCase{"WithoutKeysValidSerialsAreUnknownKeys", SignedSerials::Unused,
                       ", \"versionSerial\": 42, \"launcherSerial\": 42, \"versionSerial\": 43", std::nullopt,
                       std::nullopt}),
    vdk::test::by_name);

}  // namespace
}  // namespace vdk
