/*
 * Sets HOME and VDK_UPDATE_URL for the length of a scope and checks the paths and addresses
 * derived from them. Each path function is called while the variable is set, since the environment
 * is read at every call. make_home_absolute is different: it rewrites HOME itself, so its result
 * is read back with getenv. In the tables an empty optional stands for an unset variable, which is
 * kept apart from an empty one.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include "common/fatal.hpp"
#include "config/constants.hpp"
#include "support/scoped_env.hpp"

namespace vdk {
namespace {

using test::ScopedEnv;

TEST(Paths, EveryPathHangsOffTheHomeDirectory) {
    ScopedEnv home("HOME", "/home/alice");
    EXPECT_EQ(install_dir(), "/home/alice/.vellora-vdk-client");
    EXPECT_EQ(temp_dir(), "/home/alice/.vellora-vdk-client/temp");
    EXPECT_EQ(state_file_path(), "/home/alice/.vellora-vdk-client/state.json");
    EXPECT_EQ(log_file_path(), "/home/alice/.vellora-vdk-client/launcher.log");
    EXPECT_EQ(app_executable_path(), "/home/alice/.vellora-vdk-client/app/vellora-vdk-client");
    EXPECT_EQ(java_executable_path(), "/home/alice/.vellora-vdk-client/jre/bin/java");
    EXPECT_EQ(backend_archive_path(), "/home/alice/.vellora-vdk-client/java/electron-backend.jar");
    EXPECT_EQ(external_ui_dir(), "/home/alice/.vellora-vdk-client/ui");
    EXPECT_EQ(launcher_install_path(), "/home/alice/.local/bin/vellora-vdk-client");
    EXPECT_EQ(desktop_entry_path(), "/home/alice/.local/share/applications/vellora-vdk-client.desktop");
}

// A value cached at the first call would still give the first folder after HOME changes.
TEST(Paths, NothingIsRememberedBetweenCalls) {
    ScopedEnv first("HOME", "/home/one");
    EXPECT_EQ(install_dir(), "/home/one/.vellora-vdk-client");
    ScopedEnv second("HOME", "/home/two");
    EXPECT_EQ(install_dir(), "/home/two/.vellora-vdk-client");
}

TEST(Paths, EmptyHomeFallsBackToThePasswordDatabaseLikeUnsetHome) {
    std::optional<std::filesystem::path> unset_home;
    {
        // The inner block ends this override before HOME is set again below.
        ScopedEnv home("HOME", std::nullopt);
        unset_home = home_dir();
    }
    ScopedEnv home("HOME", "");
    // Equality alone would also hold if both lookups found nothing, hence the further checks.
    EXPECT_EQ(home_dir(), unset_home);
    // The test user has a password-database entry, so a home is still found.
    ASSERT_TRUE(unset_home.has_value());
    EXPECT_FALSE(unset_home->empty());
}

// A relative HOME would put relative paths into the desktop entry and make
// every path depend on where the launcher happened to start.
TEST(Paths, ARelativeHomeIsMadeAbsoluteFromTheWorkingFolder) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // Only "." parts and the trailing slash are dropped; ".." is kept, because removing it by text
    // can name another folder when a symlink comes before it. Empty and unset values are left as
    // they are.
    const Case cases[] = {
        {"home", (cwd / "home").string()},
        {"./home/", (cwd / "home").string()},
        {"../a/./b", (cwd / ".." / "a" / "b").string()},
        {".", cwd.string()},
        {"/already/absolute", "/already/absolute"},
        {"", ""},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        make_home_absolute();
        const char* now = std::getenv("HOME");
        // getenv gives null for unset and "" for empty; the optional keeps that difference.
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.expected) << c.home.value_or("<unset>");
    }
}

TEST(Paths, UpdateBaseUrlTrimsOnlyTrailingSlashes) {
    const std::string fallback(DEFAULT_UPDATE_BASE_URL);
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    // A value made only of slashes trims to nothing and counts as unset, and so does one that is
    // not valid UTF-8. A space after the last slash means the slash is not trailing, so nothing is
    // trimmed. The text is not checked to be an address.
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"/", fallback},
        {"///", fallback},
        {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base"},
        {"http://127.0.0.1:8080/base///", "http://127.0.0.1:8080/base"},
        {"http://h/base/ ", "http://h/base/ "},
        {" http://h/x", " http://h/x"},
        {"not an address", "not an address"},
        {"\xff\xfe", fallback},
    };
    for (const auto& c : cases) {
        ScopedEnv url("VDK_UPDATE_URL", c.value);
        EXPECT_EQ(update_base_url(), c.expected) << (c.value ? *c.value : "<unset>");
    }
}

// The three trailing slashes go first, then one is added with the file name.
TEST(Paths, ManifestAddressesHaveExactlyOneSlashBeforeTheFileName) {
    ScopedEnv url("VDK_UPDATE_URL", "http://127.0.0.1:9/base///");
    EXPECT_EQ(version_manifest_url(), "http://127.0.0.1:9/base/version.json");
    EXPECT_EQ(launcher_manifest_url(), "http://127.0.0.1:9/base/launcher-version.json");
}

TEST(Paths, DefaultAddressIsHttpsWithTheFixedPath) {
    ScopedEnv url("VDK_UPDATE_URL", std::nullopt);
    const std::string base = update_base_url();
    // Checks the scheme and the path but leaves the host open.
    EXPECT_TRUE(base.starts_with("https://"));
    EXPECT_TRUE(base.ends_with("/software/updates/vellora/vdk-client-electron"));
}

}  // namespace
}  // namespace vdk
