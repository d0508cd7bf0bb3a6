// Inputs that once broke the ZIP reader, or have the shapes that break ZIP
// readers, each with the outcome recorded for it in regressions/outcomes.json:
// refused when opened (with the text the refusal starts with), or read entry
// by entry, each giving its content's digest or failing with its text. An
// input that merely does not crash proves little in a build without
// sanitizers; an over-read or a wrongly accepted archive changes an outcome.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "zip/zip_archive.hpp"
#include "zip_test_support.hpp"

namespace vdk::zip {
namespace {

namespace fs = std::filesystem;
using namespace vdk::zip::test;

const fs::path kFolder = fs::path(VDK_SOURCE_DIR) / "tests/zip/regressions";

nlohmann::json outcomes() { return nlohmann::json::parse(vdk::test::read_file(kFolder / "outcomes.json")); }

std::vector<std::string> inputs() {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(kFolder)) {
        if (file.path().extension() == ".zip") names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ZipRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(ZipRegression, EndsAsRecorded) {
    const nlohmann::json all = outcomes();
    ASSERT_TRUE(all.contains(GetParam())) << GetParam() << " has no recorded outcome";
    const nlohmann::json& expected = all.at(GetParam());

    auto archive = Archive::open(kFolder / GetParam());
    if (expected.contains("refused")) {
        ASSERT_FALSE(archive) << "opened although it must be refused";
        EXPECT_TRUE(archive.error().starts_with(expected.at("refused").get<std::string>())) << archive.error();
        return;
    }
    ASSERT_TRUE(archive) << archive.error();
    const nlohmann::json& entries = expected.at("entries");
    ASSERT_EQ(archive->entry_count(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const nlohmann::json& entry = entries.at(i);
        EXPECT_EQ(archive->info(i).name, entry.at("name").get<std::string>());
        const auto data = read_entry(*archive, i);
        if (entry.contains("fails")) {
            ASSERT_FALSE(data) << entry.at("name") << " was read, " << data->size() << " bytes";
            EXPECT_TRUE(data.error().starts_with(entry.at("fails").get<std::string>())) << data.error();
        } else {
            ASSERT_TRUE(data) << data.error();
            EXPECT_EQ(data->size(), entry.at("size").get<std::size_t>()) << entry.at("name");
            EXPECT_EQ(sha256_hex(*data), entry.at("sha256").get<std::string>()) << entry.at("name");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ZipRegression, ::testing::ValuesIn(inputs()), [](const auto& info) {
    return vdk::test::param_name(fs::path(info.param).stem().string());
});

TEST(ZipRegressions, EveryRecordedOutcomeHasItsInput) {
    const std::vector<std::string> files = inputs();
    ASSERT_FALSE(files.empty());
    const nlohmann::json recorded = outcomes();
    for (const auto& [name, outcome] : recorded.items()) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), name)) << name << " is recorded but missing";
        EXPECT_NE(outcome.contains("refused"), outcome.contains("entries")) << name;
    }
}

}  // namespace
}  // namespace vdk::zip
