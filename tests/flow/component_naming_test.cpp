#include "flow/component_naming.hpp"

#include <gtest/gtest.h>

namespace vdk {
namespace {

TEST(DisplayName, KnownIdsHaveNamesOthersShowAsTheyAre) {
    const std::pair<const char*, const char*> cases[] = {
        {"jre", "Java Runtime"}, {"backend", "Backend"}, {"app", "Application"},
        {"ui", "Interface"},     {"pkcs11", "PKCS#11 Driver"}, {"JRE", "JRE"},
        {"fonts", "fonts"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(display_name(id), name) << id;
}

TEST(DownloadFileName, ExtensionComesFromTheLastSegmentOfTheManifestUrl) {
    struct Case {
        const char* id;
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"jre", "https://cdn.example.test/jre/linux.tar.gz", "jre.tar.gz"},
        {"jre", "jre-21.TAR.GZ", "jre.GZ"},
        {"app", "https://cdn.example.test/app-1.2.zip", "app.zip"},
        {"backend", "backend/electron-backend.jar", "backend.jar"},
        {"ui", "https://cdn.example.test/download/ui", "ui"},
        {"ui", "https://cdn.example.test/v1.2/ui", "ui"},
        {"pkcs11", "driver", "pkcs11"},
        {"x", "file.", "x."},
        {"x", "a.zip?token=1", "x.zip?token=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.id, c.url), c.name) << c.url;
}

}  // namespace
}  // namespace vdk
