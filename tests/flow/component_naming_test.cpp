/*
 * Pins how a component's id and url turn into the label a user sees and into the names of its
 * files in the temp folder. Tables of cases drive the label and the download name; the last test
 * takes one component and checks that its further temp paths build on that same download name.
 * Components are filled in by hand with just the id, kind and url.
 */
#include "flow/component_naming.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"

namespace vdk {
namespace {

// The lookup is exact and case matters: "jre" becomes "Java Runtime", while "JRE" comes back
// unchanged.
TEST(DisplayName, KnownIdsHaveNamesOthersShowAsTheyAre) {
    const std::pair<const char*, const char*> cases[] = {
        {"jre", "Java Runtime"}, {"backend", "Backend"}, {"app", "Application"},
        {"ui", "Interface"},     {"pkcs11", "PKCS#11 Driver"}, {"JRE", "JRE"},
        {"fonts", "fonts"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(display_name(id), name) << id;
}

// Every download is named by the id and its url's extension as written,
// whatever its kind: the installer is handed the kind, not the name.
TEST(DownloadFileName, IsTheIdAndTheExtensionOfTheUrlAsWritten) {
    struct Case {
        const char* id;
        ComponentKind kind;
        const char* url;
        const char* name;
    };
    // The extension starts at the last dot of the url's last segment, so the dot in "/v1.2/app"
    // does not count and the name is plain "app". A lower-case ".tar.gz" is kept whole, but
    // "jre-21.TAR.GZ" gives "jre.GZ". A final dot stays ("x."), and so does a query behind the
    // extension.
    const Case cases[] = {
        {"jre", ComponentKind::TarGzArchive, "https://cdn.example.test/jre/linux.tar.gz", "jre.tar.gz"},
        {"jre", ComponentKind::TarGzArchive, "jre-21.TAR.GZ", "jre.GZ"},
        {"jre", ComponentKind::TarGzArchive, "jre-21.tgz", "jre.tgz"},
        {"app", ComponentKind::ZipArchive, "https://cdn.example.test/app-1.2.zip", "app.zip"},
        {"app", ComponentKind::ZipArchive, "APP.ZIP", "app.ZIP"},
        {"app", ComponentKind::UnknownArchive, "https://cdn.example.test/v1.2/app", "app"},
        {"backend", ComponentKind::File, "backend/electron-backend.jar", "backend.jar"},
        {"backend", ComponentKind::File, "https://cdn.example.test/backend.tar.gz", "backend.tar.gz"},
        {"backend", ComponentKind::File, "https://cdn.example.test/backend.tgz", "backend.tgz"},
        {"backend", ComponentKind::File, "https://cdn.example.test/backend.ZIP", "backend.ZIP"},
        {"ui", ComponentKind::File, "https://cdn.example.test/download/ui", "ui"},
        {"ui", ComponentKind::File, "https://cdn.example.test/v1.2/ui", "ui"},
        {"pkcs11", ComponentKind::File, "driver", "pkcs11"},
        {"x", ComponentKind::File, "file.", "x."},
        {"x", ComponentKind::File, "a.zip?token=1", "x.zip?token=1"},
    };
    for (const auto& c : cases) {
        ComponentManifest component;
        component.id = c.id;
        component.kind = c.kind;
        component.url = c.url;
        // Ids repeat across the rows, so a failure is told apart by its url.
        EXPECT_EQ(download_file_name(component), c.name) << c.url;
    }
}

// The other files of a component lie beside its download and are named from it.
TEST(TempFilesOf, AreNamedFromTheDownload) {
    ComponentManifest component;
    component.id = "jre";
    component.kind = ComponentKind::TarGzArchive;
    component.url = "https://cdn.example.test/jre/linux.tgz";
    const ComponentTempFiles files = temp_files_of(component);
    EXPECT_EQ(files.download.filename(), "jre.tgz");
    EXPECT_EQ(files.download.parent_path(), temp_dir());
    // Suffixes go behind the full name, extension included: "jre.tgz.delta", not "jre.delta".
    EXPECT_EQ(files.delta, temp_dir() / "jre.tgz.delta");
    EXPECT_EQ(files.parts, temp_dir() / "jre.tgz.parts");
    EXPECT_EQ(files.delta_tree, temp_dir() / "jre.tgz.delta-tree");
}

}  // namespace
}  // namespace vdk
