/*
 * Checks that an install id is made when the state holds none or a malformed one, is put into the
 * state object passed in, and is reused from there. The later tests go through state.json in a
 * temporary folder: a valid id survives saving and loading, and an unusable one is dropped without
 * harm to its neighbours.
 */
#include "config/install_id.hpp"

#include <gtest/gtest.h>

#include "config/local_state.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(InstallId, IsMadeOnceFromRandomBytesAndKept) {
    LocalState state;
    const InstallIdUse first = ensure_install_id(state);
    EXPECT_TRUE(first.created);
    EXPECT_TRUE(is_install_id(first.id)) << first.id;
    EXPECT_EQ(state.install_id, first.id);

    const InstallIdUse again = ensure_install_id(state);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.id, first.id);
    EXPECT_NE(make_install_id(), make_install_id());
}

TEST(InstallId, MalformedOneIsReplaced) {
    // The second has all 32 digits but in upper case, the third is lower case but only 16 long, so
    // case and length are each tested alone.
    for (const std::string malformed : {"", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef", "xyz"}) {
        LocalState state;
        state.install_id = malformed;
        const InstallIdUse use = ensure_install_id(state);
        EXPECT_TRUE(use.created) << malformed;
        EXPECT_TRUE(is_install_id(use.id)) << malformed;
        EXPECT_NE(use.id, malformed);
    }
}

TEST(InstallId, IsKeptInStateJsonAfterTheOtherKeys) {
    TempDir dir;
    LocalState state;
    state.install_id = "0123456789abcdef0123456789abcdef";
    // Set too, so that the exact text below also fixes the order of the two optional keys.
    state.refused_launcher_sha256 = std::string(64, 'e');
    ASSERT_TRUE(save_local_state(state, dir / "state.json"));
    EXPECT_EQ(read_file(dir / "state.json"),
              "{\n  \"appVersion\": null,\n  \"launcherVersion\": null,\n  \"components\": {},\n"
              "  \"installed\": null,\n  \"installPath\": null,\n"
              "  \"installId\": \"0123456789abcdef0123456789abcdef\",\n"
              "  \"refusedLauncherSha256\": \"" + std::string(64, 'e') + "\"\n}");
    EXPECT_EQ(load_local_state(dir / "state.json"), state);
}

TEST(InstallId, OfTheWrongTypeReadsAsAbsentAndCostsNothingElse) {
    TempDir dir;
    // The JSON itself is valid and only the types are wrong, so the component must still load.
    write_file(dir / "state.json",
               R"({"components": {"app": {"version": "1", "sha256": "aa"}}, "installId": 7,
                   "refusedLauncherSha256": [1]})");
    const LocalState state = load_local_state(dir / "state.json");
    EXPECT_EQ(state.install_id, std::nullopt);
    EXPECT_EQ(state.refused_launcher_sha256, std::nullopt);
    EXPECT_EQ(state.components.at("app").sha256, "aa");
}

}  // namespace
}  // namespace vdk
