/*
 * Checks which components of a manifest are picked for update, how their download addresses are
 * resolved, and which ids and destinations are refused. Small builders put manifests together in
 * memory, and each selection test compares them with a hand-written local state. The expected
 * addresses rest on VDK_UPDATE_URL, which the fixture sets before each test body runs, and the
 * expected entries on linux-x64 being the platform looked up. The usability tests check single
 * components and need neither the fixture nor a manifest.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "support/captured_log.hpp"
#include "support/scoped_env.hpp"
#include "version_check/version_check.hpp"

namespace vdk {
namespace {

ComponentManifest component(const std::string& id, const std::string& sha256, const std::string& version = "1") {
    return {id, version, id + ".zip", sha256, 100, ComponentKind::ZipArchive, id, {}, {}, {}};
}

// Indexing the map creates the platform's entry even for an empty list, so release({}) is a known
// platform with nothing to offer, while another platform name leaves linux-x64 without an entry.
VersionManifest release(std::vector<ComponentManifest> components, const std::string& platform = "linux-x64") {
    VersionManifest manifest;
    manifest.version = "1.4.0";
    manifest.platforms[platform].components = std::move(components);
    return manifest;
}

// Keeps the order of the updates, so comparing the result checks order as well as membership.
std::vector<std::string> ids(const std::vector<ComponentUpdate>& updates) {
    std::vector<std::string> result;
    for (const auto& update : updates) result.push_back(update.id);
    return result;
}

class SelectionTest : public ::testing::Test {
protected:
    // The value has no trailing slash; the expected addresses show one being added when a relative
    // address is joined to it.
    test::ScopedEnv base{"VDK_UPDATE_URL", "http://127.0.0.1:9/base"};
};

TEST_F(SelectionTest, SelectsByDigestIdentityInManifestOrder) {
    // Each recorded pair is version, then digest. Of the manifest below, jre matches on "aaa" and
    // is left out, app differs, and ui and backend have no record at all. "gone" is recorded but
    // not published, and must not turn up in the result.
    LocalState state;
    state.components["jre"] = {"21", "aaa"};
    state.components["app"] = {"5", "OLD"};
    state.components["gone"] = {"1", "zzz"};
    auto manifest = release({component("ui", "u1"), component("jre", "aaa", "22"), component("app", "ccc"),
                             component("backend", "bbb")});

    auto pending = components_to_update(manifest, state);

    // jre's version changed but its digest did not: it stays.
    EXPECT_EQ(ids(pending), (std::vector<std::string>{"ui", "app", "backend"}));
    // Compares one whole entry, since ids alone would not show that the update carries the
    // manifest's own fields together with the resolved address.
    ComponentUpdate expected{component("app", "ccc"), "http://127.0.0.1:9/base/app.zip"};
    EXPECT_EQ(pending[1], expected);
}

TEST_F(SelectionTest, DigestsCompareExactly) {
    // Neither case nor surrounding blanks are evened out, and two empty digests count as equal.
    // Any difference selects, with no notion of newer or older.
    const struct {
        std::string recorded;
        std::string published;
        bool selected;
    } cases[] = {
        {"abc", "abc", false}, {"abc", "ABC", true},  {"abc", "abc ", true},
        {"abc", "abd", true},  {"", "", false},       {"new", "old", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded + " / " + c.published);
        LocalState state;
        state.components["jre"] = {"1", c.recorded};
        EXPECT_EQ(components_to_update(release({component("jre", c.published)}), state).size(),
                  c.selected ? 1u : 0u);
    }
}

TEST_F(SelectionTest, EmptyStateSelectsEverythingAndNoManifestNothing) {
    auto manifest = release({component("jre", "1"), component("backend", "2"), component("app", "3")});
    // A component without a record is selected. An absent manifest and a platform with an empty
    // list both give an empty result.
    EXPECT_EQ(ids(components_to_update(manifest, LocalState{})),
              (std::vector<std::string>{"jre", "backend", "app"}));
    EXPECT_TRUE(components_to_update(std::nullopt, LocalState{}).empty());
    EXPECT_TRUE(components_to_update(release({}), LocalState{}).empty());
}

TEST_F(SelectionTest, MissingPlatformWarnsAndSelectsNothing) {
    // The capture has to exist before the call, or the warning would be missed. Comparing the full
    // text also proves that nothing else was logged on this channel.
    test::CapturedLog log(log::VERSION_CHECK);
    auto pending = components_to_update(release({component("jre", "1")}, "win-x64"), LocalState{});
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(log.text(), "warning vdk_launcher::version_check: Platform linux-x64 not found in version.json\n");
}

TEST_F(SelectionTest, ResolvesRelativeAddressesAgainstTheBase) {
    // A value that begins with lower-case "http" is kept as it stands, which includes
    // httpdocs/jre.tar.gz. The rest is appended after the base and a slash, so a leading slash
    // gives a double one and an empty value gives the base with a trailing slash.
    const struct {
        std::string url;
        std::string resolved;
    } cases[] = {
        {"jre.tar.gz", "http://127.0.0.1:9/base/jre.tar.gz"},
        {"/jre.tar.gz", "http://127.0.0.1:9/base//jre.tar.gz"},
        {"files/jre.tar.gz", "http://127.0.0.1:9/base/files/jre.tar.gz"},
        {"https://cdn.example/jre.tar.gz", "https://cdn.example/jre.tar.gz"},
        {"http://cdn.example/jre.tar.gz", "http://cdn.example/jre.tar.gz"},
        {"httpdocs/jre.tar.gz", "httpdocs/jre.tar.gz"},
        {"HTTP://cdn.example/x", "http://127.0.0.1:9/base/HTTP://cdn.example/x"},
        {"", "http://127.0.0.1:9/base/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_download_url(c.url), c.resolved) << c.url;
    }
}

TEST_F(SelectionTest, LauncherEntryIsLookedUpExactly) {
    // With only "Linux-x64" present the lookup finds nothing, so case matters. The second entry
    // holds different values, which shows that the exact key was the one returned.
    LauncherVersionManifest manifest;
    manifest.platforms["Linux-x64"] = {"a", "b", 1};
    EXPECT_EQ(launcher_platform_entry(manifest), std::nullopt);
    manifest.platforms["linux-x64"] = {"launcher", "cd", 2};
    EXPECT_EQ(launcher_platform_entry(manifest), (LauncherPlatformEntry{"launcher", "cd", 2}));
}

TEST(ComponentUsability, AcceptsPlainNamesAndRelativePaths) {
    // Dots are fine inside an id as long as the whole id is not "." or "..". Names such as temp
    // and state.json are refused only as the first part of a destination, so java/temp and
    // lib/state.json pass, and "temporary" merely begins like a reserved name.
    const std::pair<std::string, std::string> usable[] = {
        {"jre", "jre"},
        {"backend", "java/electron-backend.jar"},
        {"app", "./app"},
        {"ui", "ui/"},
        {"a.b", "deep/er/path"},
        {"..x", "temporary"},
        {"x..", "java/temp"},
        {"pkcs11", "lib/state.json"},
    };
    for (const auto& [id, destination] : usable) {
        ComponentManifest c{id, "1", "u", "s", 1, ComponentKind::File, destination, {}, {}, {}};
        auto checked = check_component_usable(c);
        // The streamed text is evaluated only when the expectation fails, so error() is not called
        // on a result that holds a value.
        EXPECT_TRUE(checked) << id << " " << destination << ": " << checked.error();
    }
}

TEST(ComponentUsability, RefusalNamesTheUnusableField) {
    // An id must be a single path segment. A destination must be relative, must not climb out, and
    // must not come down to the root itself, as a/.. does. The rows with a NUL pass explicit
    // lengths, because a plain literal would end at the NUL and leave "jre", a usable id.
    const struct {
        std::string id;
        std::string destination;
        std::string message;
    } cases[] = {
        {"", "jre", R"(unusable id "")"},
        {".", "jre", R"(unusable id ".")"},
        {"..", "jre", R"(unusable id "..")"},
        {"../x", "jre", R"(unusable id "../x")"},
        {"a/b", "jre", R"(unusable id "a/b")"},
        {"../../../escape", "app", R"(unusable id "../../../escape")"},
        {std::string("jre\0x", 5), "jre", std::string("unusable id \"jre\0x\"", 19)},
        {"jre", "/etc", R"(unusable destination "/etc")"},
        {"jre", "..", R"(unusable destination "..")"},
        {"jre", "a/../../b", R"(unusable destination "a/../../b")"},
        {"jre", "../../outside", R"(unusable destination "../../outside")"},
        {"jre", "jre/../../..", R"(unusable destination "jre/../../..")"},
        {"jre", "/tmp/absolute", R"(unusable destination "/tmp/absolute")"},
        {"jre", "a/..", R"(unusable destination "a/..")"},
        {"jre", "", R"(unusable destination "")"},
        {"jre", ".", R"(unusable destination ".")"},
        {"jre", "./", R"(unusable destination "./")"},
        {"jre", "temp", R"(unusable destination "temp")"},
        {"jre", "./temp/x", R"(unusable destination "./temp/x")"},
        {"jre", "state.json", R"(unusable destination "state.json")"},
        {"jre", "launcher.lock", R"(unusable destination "launcher.lock")"},
        {"jre", ".jre.staging-1", R"(unusable destination ".jre.staging-1")"},
        {"jre", "java/.electron-backend.jar.tmp-1-0", R"(unusable destination "java/.electron-backend.jar.tmp-1-0")"},
        {"jre", "launcher.log", R"(unusable destination "launcher.log")"},
        {"jre", std::string("a/..\0b", 6), std::string("unusable destination \"a/..\0b\"", 29)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ComponentManifest component{c.id, "1", "u", "s", 1, ComponentKind::ZipArchive, c.destination, {}, {}, {}};
        auto checked = check_component_usable(component);
        // Stops the test at the first row that is accepted, as the next line needs an error to
        // read.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.message);
    }
}

}  // namespace
}  // namespace vdk
