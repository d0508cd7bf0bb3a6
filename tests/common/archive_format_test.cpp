#include "common/archive_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vdk {
namespace {

// The format follows the name's ending, compared in lower case on its bytes:
// a folder whose name is not UTF-8 (a home folder, say) changes nothing.
TEST(ArchiveFormat, TheEndingDecidesWhateverTheOtherBytesAre) {
    struct Case {
        std::string path;
        std::optional<ArchiveFormat> expected;
    };
    const Case cases[] = {
        {"/home/u/.vellora-vdk-client/temp/app.zip", ArchiveFormat::Zip},
        {"/home/u/temp/APP.ZIP", ArchiveFormat::Zip},
        {"/home/u/temp/jre.tar.gz", ArchiveFormat::TarGz},
        {"/home/u/temp/jre.TGZ", ArchiveFormat::TarGz},
        {"/home/\xFF\xFEu/.vellora-vdk-client/temp/app.zip", ArchiveFormat::Zip},
        {"/home/\xC3(/temp/jre.tar.gz", ArchiveFormat::TarGz},
        {"/home/u/temp/j\xFFre.Tgz", ArchiveFormat::TarGz},
        {"/home/u/temp/jre.tar.bz2", std::nullopt},
        {"/home/\xFF/temp/jre", std::nullopt},
        {"/home/u/temp/app.zipx", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_format_of(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace vdk
