/*
 * Pins the text of the progress label for ordinary fractions, for values past the end and for
 * floats that are not finite.
 */
#include "ui/progress_bar.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/param_name.hpp"

namespace vdk {
namespace {

struct LabelCase {
    const char* name;
    float progress;
    const char* label;
};

class ProgressLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ProgressLabel, ReadsTheWholePercentRoundedDownAndCappedAtOneHundred) {
    EXPECT_EQ(progress_label(GetParam().progress), GetParam().label);
}

// 0.29f is stored slightly below 0.29, so cutting off its exact product with 100 would read 28%.
// NaN fails every ordered comparison, so a cap alone would not catch it.
INSTANTIATE_TEST_SUITE_P(
    Fractions, ProgressLabel,
    ::testing::Values(LabelCase{"Nothing", 0.0f, "0%"}, LabelCase{"Half", 0.5f, "50%"},
                      LabelCase{"JustShortOfTheEnd", 0.999f, "99%"}, LabelCase{"NotExactInBinary", 0.29f, "29%"},
                      LabelCase{"Whole", 1.0f, "100%"}, LabelCase{"BeyondTheEnd", 1.5f, "100%"},
                      LabelCase{"Infinite", std::numeric_limits<float>::infinity(), "100%"},
                      LabelCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), "0%"}),
    vdk::test::by_name);

}  // namespace
}  // namespace vdk
