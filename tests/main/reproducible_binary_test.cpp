// The launcher's bytes depend on the commit, not on where it was built: no
// folder of the build machine is written into it. (tools/check-reproducible.sh
// builds one commit in two folders and compares the results; this is the
// cheap half of that check.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace vdk {
namespace {

TEST(ReproducibleBinary, HoldsNoSourceOrBuildFolderPath) {
    const std::string binary = test::read_file(VDK_LAUNCHER_BINARY);
    ASSERT_GT(binary.size(), 100000u);
#ifndef __SANITIZE_ADDRESS__
    // The sanitizers' own records name sources by their full paths, which
    // GCC's prefix maps do not reach; only an uninstrumented launcher is
    // published.
    const std::string folders[] = {
        std::filesystem::path(VDK_SOURCE_DIR).lexically_normal().string(),
        std::filesystem::path(VDK_BUILD_DIR).lexically_normal().string(),
    };
    for (std::string folder : folders) {
        while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
        EXPECT_EQ(binary.find(folder), std::string::npos) << folder << " is written into the launcher";
    }
    EXPECT_EQ(binary.find("../src/"), std::string::npos);
#endif
    // Sources are still named in crash reports, relative to the checkout
    // however the compiler was handed them.
    EXPECT_NE(binary.find("src/main/"), std::string::npos);
}

}  // namespace
}  // namespace vdk
