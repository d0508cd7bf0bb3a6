// A recorded component whose destination has gone is forgotten, so it is
// selected again; one that is there, however it looks inside, is not.
#include "flow/missing_installs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/constants.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "version_check/version_check.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Version "1" and a digest of 64 a's are fixed, so a test can record the same pair as installed;
// the component is then due for an update only if its record is dropped.
ComponentManifest component(const std::string& id, ComponentKind kind, const std::string& destination) {
    ComponentManifest c;
    c.id = id;
    c.version = "1";
    c.url = id + (kind == ComponentKind::File ? ".jar" : ".zip");
    c.sha256 = std::string(64, 'a');
    c.size = 10;
    c.kind = kind;
    c.destination = destination;
    return c;
}

// One arrangement at a destination and its expected outcome. `forgotten` decides two checks:
// whether the record is gone, and whether the component is selected again.
struct MissingCase {
    const char* name;
    ComponentKind kind;
    std::string destination;
    // Shapes what stands at the destination, given its path.
    std::function<void(const fs::path&)> arrange;
    bool forgotten;
};

// Writes a file two levels down, so the target becomes a folder with something in it.
void folder(const fs::path& target) { test::write_file(target / "bin/java", "x"); }
void empty_folder(const fs::path& target) { fs::create_directories(target); }
void file(const fs::path& target) { test::write_file(target, "x"); }
void nothing(const fs::path&) {}
// The real folder stands beside the target under the suffix "-elsewhere", so it counts as present
// only when the link is followed.
void link_to_folder(const fs::path& target) {
    folder(target.string() + "-elsewhere");
    fs::create_directory_symlink(target.string() + "-elsewhere", target);
}
// Creating a link does not create its parents, which "java/electron-backend.jar" needs. The
// "-gone" path is never made, so the link stays dangling.
void link_to_nothing(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::create_symlink(target.string() + "-gone", target);
}

// The kinds differ on what counts as present: an archive needs a folder at its destination, so a
// file there is forgotten, while a file component with a folder there is kept.
const MissingCase CASES[] = {
    {"ArchiveFolderPresent", ComponentKind::TarGzArchive, "jre", folder, false},
    {"ArchiveFolderEmptied", ComponentKind::ZipArchive, "app", empty_folder, false},
    {"ArchiveFolderMissing", ComponentKind::TarGzArchive, "jre", nothing, true},
    {"ArchiveFolderReplacedByAFile", ComponentKind::ZipArchive, "app", file, true},
    {"ArchiveFolderReachedThroughALink", ComponentKind::ZipArchive, "app", link_to_folder, false},
    {"ArchiveFolderReplacedByADanglingLink", ComponentKind::ZipArchive, "app", link_to_nothing, true},
    {"FilePresent", ComponentKind::File, "java/electron-backend.jar", file, false},
    {"FileReplacedByAFolder", ComponentKind::File, "java/electron-backend.jar", empty_folder, false},
    {"FileMissing", ComponentKind::File, "java/electron-backend.jar", nothing, true},
    {"FileReplacedByADanglingLink", ComponentKind::File, "java/electron-backend.jar", link_to_nothing, true},
    {"FileMissingWithItsFolder", ComponentKind::File, "lib/deep/driver.so", nothing, true},
};

class MissingInstalls : public ::testing::TestWithParam<MissingCase> {
protected:
    test::TempDir root;
};

TEST_P(MissingInstalls, ForgetOnlyWhatIsNoLongerThere) {
    const MissingCase& c = GetParam();
    const ComponentManifest recorded = component("part", c.kind, c.destination);
    VersionManifest manifest;
    manifest.version = "1";
    manifest.platforms[std::string(PLATFORM_KEY)].components = {recorded};
    LocalState state;
    // Same version and digest as the manifest, so nothing is due for an update until the record is
    // erased.
    state.components["part"] = ComponentState{"1", recorded.sha256};
    c.arrange(root / c.destination);

    forget_missing_installs(manifest, state, root.path());

    // The second check follows from the first: a forgotten record leaves one component to update,
    // a kept one leaves none.
    EXPECT_EQ(state.components.contains("part"), !c.forgotten);
    EXPECT_EQ(components_to_update(manifest, state).size(), c.forgotten ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Destinations, MissingInstalls, ::testing::ValuesIn(CASES), test::by_name);

TEST(MissingInstallsOfOthers, LeaveRecordsTheManifestDoesNotName) {
    test::TempDir root;
    VersionManifest manifest;
    manifest.version = "1";
    // Another platform's component, and one this platform no longer lists.
    manifest.platforms["linux-arm64"].components = {component("jre", ComponentKind::TarGzArchive, "jre")};
    manifest.platforms[std::string(PLATFORM_KEY)].components = {};
    LocalState state;
    // Nothing exists under the root, so both records would go if the missing destination alone
    // decided. Both stay because this platform's list names neither.
    state.components["jre"] = ComponentState{"1", std::string(64, 'a')};
    state.components["old"] = ComponentState{"1", std::string(64, 'b')};

    forget_missing_installs(manifest, state, root.path());

    EXPECT_EQ(state.components.size(), 2u);
}

}  // namespace
}  // namespace vdk
