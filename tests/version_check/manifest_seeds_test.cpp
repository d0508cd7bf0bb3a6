// The manifest fuzzer's seeds (fuzz/seeds-manifest: a manifest, a NUL byte and
// its signature file) are what they stand for: releases and launcher
// manifests as vdk-release writes them, signed and unsigned, so the fuzzer
// starts from inputs that reach every field.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/param_name.hpp"
#include "version_check/manifest.hpp"
#include "version_check/signature_file.hpp"
#include "version_check/signed_metadata.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// The flag tells a seed with no NUL byte, which is unsigned, from one whose signature part is
// there but empty: signature_file is "" in both.
struct Seed {
    std::string manifest;
    std::string signature_file;
    bool has_signature = false;
};

// Splits at the first NUL byte only, so later ones stay in the signature part. The five bytes
// "{}", NUL, "[]" give manifest "{}" and signature file "[]"; without a NUL the whole file is the
// manifest.
Seed read_seed(const fs::path& file) {
    const std::string bytes = test::read_file(file);
    const auto split = bytes.find('\0');
    if (split == std::string::npos) return {bytes, "", false};
    return {bytes.substr(0, split), bytes.substr(split + 1), true};
}

// A missing folder gives an empty list instead of the exception directory_iterator would throw.
// The order of the names is whatever the file system yields.
std::vector<std::string> inputs(const char* folder) {
    std::vector<std::string> names;
    const fs::path dir = fs::path(VDK_SOURCE_DIR) / folder;
    if (!fs::is_directory(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

class ManifestSeeds : public ::testing::TestWithParam<std::string> {};

TEST_P(ManifestSeeds, DecodeAsWhatTheyAreNamedFor) {
    const std::string& name = GetParam();
    const Seed seed = read_seed(fs::path(VDK_SOURCE_DIR) / "fuzz/seeds-manifest" / name);
    // The file name picks the parser: "release-delta.seed" is read as a release, a name without
    // the "release-" prefix as a launcher manifest.
    if (name.starts_with("release-")) {
        auto release = parse_version_manifest(seed.manifest);
        ASSERT_TRUE(release) << release.error();
        EXPECT_TRUE(release->platforms.contains("linux-x64"));
    } else {
        auto launcher = parse_launcher_manifest(seed.manifest);
        ASSERT_TRUE(launcher) << launcher.error();
    }
    if (seed.has_signature) {
        auto signatures = parse_signature_file(seed.signature_file);
        ASSERT_TRUE(signatures) << signatures.error();
        EXPECT_EQ(signatures->size(), 2u);
        // No highest serial and a clock at 1970 keep serial order and later expiry dates from
        // refusing a seed, but a signed one must still carry a serial.
        EXPECT_TRUE(check_signed_metadata(seed.manifest, std::nullopt, std::chrono::sys_seconds{}));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ManifestSeeds, ::testing::ValuesIn(inputs("fuzz/seeds-manifest")), test::by_value);

TEST(ManifestSeedsSigned, TheDeltaReleaseNamesItsLauncherSerial) {
    const Seed seed = read_seed(fs::path(VDK_SOURCE_DIR) / "fuzz/seeds-manifest/release-delta.seed");
    // Two layers: the outer result tells whether the text could be read, the inner optional
    // whether it names a serial.
    auto named = named_launcher_serial(seed.manifest);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(*named, std::optional<std::uint64_t>(200));
}

}  // namespace
}  // namespace vdk
