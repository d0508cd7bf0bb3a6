/*
 * Checks when launcher_update_needed hands back a platform entry to download. The test hashes its
 * own executable at run time and builds manifests around that digest, so the expected answers hold
 * for whatever build is running.
 */
#include "launcher_copy/update_check.hpp"

#include <cctype>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "launcher_copy/running_executable.hpp"

namespace vdk {
namespace {

LauncherVersionManifest manifest_for(const std::string& platform, const std::string& sha256) {
    LauncherPlatformEntry entry;
    entry.url = "launcher/bin";
    entry.sha256 = sha256;
    entry.size = 1;
    LauncherVersionManifest manifest;
    // Version, URL and size are the same in all cases, so they cannot explain a different answer.
    manifest.version = "2026.0.8";
    manifest.platforms[platform] = entry;
    return manifest;
}

TEST(LauncherUpdateNeeded, DecidedByTheDigestOfTheRunningExecutableAlone) {
    const std::string own = *sha256_of_file(*running_executable());
    std::string upper = own;
    // The cast to unsigned char is required because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        LauncherVersionManifest manifest;
        bool update;
    };
    // Digests are compared letter by letter, so the same value in capitals counts as different. An
    // entry for another platform is ignored even though its digest differs.
    const Case cases[] = {
        {"same digest", manifest_for("linux-x64", own), false},
        {"other digest", manifest_for("linux-x64", std::string(64, '0')), true},
        {"upper-case spelling of ours", manifest_for("linux-x64", upper), true},
        {"no entry for this platform", manifest_for("windows-x64", std::string(64, '0')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = launcher_update_needed(c.manifest);
        ASSERT_EQ(entry.has_value(), c.update);
        if (entry) {
            EXPECT_EQ(entry->url, "launcher/bin");
        }
    }
}

}  // namespace
}  // namespace vdk
