#include "ui/progress_bar.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace vdk {
namespace {

struct LabelCase {
    float progress;
    const char* label;
    friend void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.progress << " -> " << c.label; }
};

class ProgressLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ProgressLabel, ReadsTheWholePercentRoundedDownAndCappedAtOneHundred) {
    EXPECT_EQ(progress_label(GetParam().progress), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Fractions, ProgressLabel,
    ::testing::Values(LabelCase{0.0f, "0%"}, LabelCase{0.5f, "50%"}, LabelCase{0.999f, "99%"},
                      LabelCase{0.29f, "29%"}, LabelCase{1.0f, "100%"}, LabelCase{1.5f, "100%"},
                      LabelCase{std::numeric_limits<float>::infinity(), "100%"},
                      LabelCase{std::numeric_limits<float>::quiet_NaN(), "0%"}));

}  // namespace
}  // namespace vdk
