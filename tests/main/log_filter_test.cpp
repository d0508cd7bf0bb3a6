/*
 * Checks how a filter text is parsed and which level it then gives for a log target. Most cases go
 * through LogFilter::parse and level_for; the built-in default and silent filters are asked
 * directly.
 */
#include "main/log_filter.hpp"

#include <gtest/gtest.h>

namespace vdk {
namespace {

using spdlog::level::level_enum;
namespace lvl = spdlog::level;

TEST(LogFilter, DefaultShowsInfoAndAboveEverywhere) {
    const auto filter = LogFilter::default_filter();
    EXPECT_EQ(filter.level_for("vdk_launcher"), lvl::info);
    EXPECT_EQ(filter.level_for("vdk_launcher::installer"), lvl::info);
}

TEST(LogFilter, DirectivesMatchTargetsAndTheirSubmodules) {
    struct Case {
        const char* directives;
        const char* target;
        level_enum expected;
    };
    // The more specific directive wins: with error for the parent and debug for installer,
    // installer gets debug and the parent keeps error. A target that no directive covers is off, a
    // target named without a level gets trace, and an empty text leaves errors on. Level names
    // ignore case, and spaces around the parts are dropped.
    const Case cases[] = {
        {"debug", "vdk_launcher::installer", lvl::debug},
        {"WARN", "vdk_launcher", lvl::warn},
        {"vdk_launcher=trace", "vdk_launcher::installer", lvl::trace},
        {"vdk_launcher=error,vdk_launcher::installer=debug", "vdk_launcher::installer", lvl::debug},
        {"vdk_launcher=error,vdk_launcher::installer=debug", "vdk_launcher", lvl::err},
        {"vdk_launcher::installer=debug", "vdk_launcher", lvl::off},
        {"vdk_launch=debug", "vdk_launcher", lvl::off},  // a prefix of a name is not its module
        {"info, vdk_launcher::self_update = off", "vdk_launcher::self_update", lvl::off},
        {"vdk_launcher::app_launcher", "vdk_launcher::app_launcher", lvl::trace},
        {"", "vdk_launcher", lvl::err},
    };
    for (const auto& c : cases) {
        auto filter = LogFilter::parse(c.directives);
        ASSERT_TRUE(filter.has_value()) << c.directives;
        EXPECT_EQ(filter->level_for(c.target), c.expected) << c.directives << " / " << c.target;
    }
}

TEST(LogFilter, UnparseableDirectivesNameTheProblem) {
    // An unknown level, a missing target, a second equals sign and a space inside a target are
    // each refused.
    for (const char* bad : {"vdk_launcher=loud", "=info", "a=b=c", "has space=info"}) {
        auto filter = LogFilter::parse(bad);
        EXPECT_FALSE(filter.has_value()) << bad;
    }
    // The error text repeats the level that was not understood.
    EXPECT_NE(LogFilter::parse("x=loud").error().find("loud"), std::string::npos);
    EXPECT_EQ(LogFilter::silent().level_for("vdk_launcher"), lvl::off);
}

}  // namespace
}  // namespace vdk
