// The names ctest registers are what `ctest -R`, failure reports and the
// timing records of earlier runs go by: they must read as words and be the
// same in every build, never a dump of a row's bytes (which holds pointers).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "support/process.hpp"

namespace vdk {
namespace {

TEST(TestNames, EveryRegisteredNameIsSuiteDotTestWithRowNamesOnly) {
    test::ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    const test::ProcessResult listed = test::run_process({"/usr/bin/ctest", "-N", "--test-dir", VDK_BUILD_DIR}, options);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;

    // [Instance/]Suite.Test[/Row], each part a C++ identifier's characters.
    const std::regex readable(R"(([A-Za-z0-9_]+/)?[A-Za-z0-9_]+\.[A-Za-z0-9_]+(/[A-Za-z0-9_]+)?)");
    const std::regex entry(R"(^\s*Test\s+#\d+: (.*)$)");
    std::istringstream lines(listed.out);
    int names = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (!std::regex_match(line, found, entry)) continue;
        ++names;
        EXPECT_TRUE(std::regex_match(found[1].str(), readable)) << found[1].str();
    }
    EXPECT_GT(names, 100) << listed.out;
}

}  // namespace
}  // namespace vdk
