/*
 * Checks the two names derived from a component: the one display_name gives for its id, and the
 * file name its download is stored under. Both tests walk a table and print the id or url of a
 * failing row. The checks do not stop the loop, so one run reports every wrong row.
 */
#include "flow/component_naming.hpp"

#include <gtest/gtest.h>

namespace vdk {
namespace {

// Ids are matched with their case: "jre" becomes "Java Runtime", while "JRE" comes back unchanged.
TEST(DisplayName, KnownIdsHaveNamesOthersShowAsTheyAre) {
    const std::pair<const char*, const char*> cases[] = {
        {"jre", "Java Runtime"}, {"backend", "Backend"}, {"app", "Application"},
        {"ui", "Interface"},     {"pkcs11", "PKCS#11 Driver"}, {"JRE", "JRE"},
        {"fonts", "fonts"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(display_name(id), name) << id;
}

// An archive is named by its kind, so the installer reads the same format
// from the name that the manifest's decoder decided; a file keeps the
// extension of its url.
TEST(DownloadFileName, AnArchiveIsNamedByItsKindAFileByItsUrl) {
    struct Case {
        const char* id;
        ComponentKind kind;
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"jre", ComponentKind::TarGzArchive, "https://cdn.example.test/jre/linux.tar.gz", "jre.tar.gz"},
        {"jre", ComponentKind::TarGzArchive, "jre-21.TAR.GZ", "jre.tar.gz"},
        {"jre", ComponentKind::TarGzArchive, "jre-21.tgz", "jre.tar.gz"},
        {"app", ComponentKind::ZipArchive, "https://cdn.example.test/app-1.2.zip", "app.zip"},
        {"app", ComponentKind::ZipArchive, "APP.ZIP", "app.zip"},
        {"backend", ComponentKind::File, "backend/electron-backend.jar", "backend.jar"},
        {"ui", ComponentKind::File, "https://cdn.example.test/download/ui", "ui"},
        {"ui", ComponentKind::File, "https://cdn.example.test/v1.2/ui", "ui"},
        {"pkcs11", ComponentKind::File, "driver", "pkcs11"},
        {"x", ComponentKind::File, "file.", "x."},
        {"x", ComponentKind::File, "a.zip?token=1", "x.zip?token=1"},
    };
    // Only id, kind and url are set, as the name depends on nothing else here. For a file, the
    // extension runs from the last dot of the url's last segment: "v1.2/ui" has none and gives
    // "ui", "file." gives "x.", and a query stays attached.
    for (const auto& c : cases) {
        ComponentManifest component;
        component.id = c.id;
        component.kind = c.kind;
        component.url = c.url;
        EXPECT_EQ(download_file_name(component), c.name) << c.url;
    }
}

}  // namespace
}  // namespace vdk
