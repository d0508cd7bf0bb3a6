/*
 * Checks the text that describes a download: the figures line, the line shown under the progress
 * bar, and the size and duration wording inside them. Two tables of named cases feed
 * transfer_line, first with figures alone and then with a length of silence as well. The plain
 * tests after them cover line_under_bar, size_text and duration_text directly. Expected strings
 * are compared whole, so separators and rounding count too.
 */
#include "ui/transfer_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "support/param_name.hpp"

namespace vdk {
namespace {

struct LineCase {
    const char* name;
    TransferFigures figures;
    const char* line;
    // GoogleTest finds this friend by argument lookup and prints the case name in failures;
    // without it the struct would appear as raw bytes.
    friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }
};

class TransferLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TransferLine, ReadsAsExpected) { EXPECT_EQ(transfer_line(GetParam().figures), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Figures, TransferLine,
    ::testing::Values(
        LineCase{"Everything", {48'200'000, 98'100'000, 12'300'000.0}, "48.2 MB of 98.1 MB \u00B7 12.3 MB/s \u00B7 5 s left"},
        LineCase{"SpeedNotYetKnown", {48'200'000, 98'100'000, 0.0}, "48.2 MB of 98.1 MB"},
        LineCase{"NoTotal", {1'500, 0, 800.0}, "1.5 kB \u00B7 800 B/s"},
        LineCase{"Finished", {98'100'000, 98'100'000, 12'300'000.0}, "98.1 MB of 98.1 MB \u00B7 12.3 MB/s"},
        LineCase{"MinutesLeft", {0, 1'000'000'000, 2'000'000.0}, "0 B of 1.0 GB \u00B7 2.0 MB/s \u00B7 9 min left"},
        LineCase{"HoursLeft", {0, 10'000'000'000, 1'000'000.0}, "0 B of 10.0 GB \u00B7 1.0 MB/s \u00B7 2 h 47 min left"}),
    vdk::test::by_name);

struct SilenceCase {
    const char* name;
    TransferFigures figures;
    std::chrono::milliseconds silence;
    const char* line;
    friend void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }
};

class TransferLineAfterSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(TransferLineAfterSilence, ShowsTheSpeedFallingAndThenAStall) {
    EXPECT_EQ(transfer_line(GetParam().figures, GetParam().silence), GetParam().line);
}

using std::chrono_literals::operator""ms;

// At 3000 ms the 3.5 MB/s counts as 1.75, shown as 1.8; the remaining 134.9 MB then take about 77
// s, hence "2 min left".
INSTANTIATE_TEST_SUITE_P(
    Silences, TransferLineAfterSilence,
    ::testing::Values(
        SilenceCase{"JustReported", {18'900'000, 153'800'000, 3'500'000.0}, 0ms,
                    "18.9 MB of 153.8 MB \u00B7 3.5 MB/s \u00B7 39 s left"},
        SilenceCase{"AMomentLater", {18'900'000, 153'800'000, 3'500'000.0}, 900ms,
                    "18.9 MB of 153.8 MB \u00B7 3.5 MB/s \u00B7 39 s left"},
        SilenceCase{"HalfTheSpeedGone", {18'900'000, 153'800'000, 3'500'000.0}, 3000ms,
                    "18.9 MB of 153.8 MB \u00B7 1.8 MB/s \u00B7 2 min left"},
        SilenceCase{"Stalled", {18'900'000, 153'800'000, 3'500'000.0}, 5000ms,
                    "18.9 MB of 153.8 MB \u00B7 0 B/s \u00B7 stalled"},
        SilenceCase{"StalledBeforeASpeedWasKnown", {1'500, 0, 0.0}, 127000ms, "1.5 kB \u00B7 0 B/s \u00B7 stalled"},
        SilenceCase{"CompleteNeverStalls", {98'100'000, 98'100'000, 12'300'000.0, true}, 60000ms,
                    "98.1 MB of 98.1 MB \u00B7 12.3 MB/s"}),
    vdk::test::by_name);

TEST(TransferText, UnderTheBarANoticeStandsInPlaceOfTheFigures) {
    // Read once and passed to each call, so the silence is exactly the 6 s or 0 s set below,
    // however slowly the test runs.
    const auto now = TransferRate::Clock::now();
    LauncherStatus status;
    EXPECT_EQ(line_under_bar(status, now), "");
    status.transfer = TransferFigures{18'900'000, 153'800'000, 3'500'000.0};
    EXPECT_EQ(line_under_bar(status, now), "18.9 MB of 153.8 MB \u00B7 3.5 MB/s \u00B7 39 s left")
        << "no time known: as reported";
    status.transfer = TransferFigures{18'900'000, 153'800'000, 3'500'000.0, false, now - std::chrono::seconds(6)};
    EXPECT_EQ(line_under_bar(status, now), "18.9 MB of 153.8 MB \u00B7 0 B/s \u00B7 stalled");
    status.transfer->at = now;
    EXPECT_EQ(line_under_bar(status, now), "18.9 MB of 153.8 MB \u00B7 3.5 MB/s \u00B7 39 s left");
    // The transfer is still set here, which is what shows that the notice wins over it.
    status.notice = "Connection lost, retrying (2/3)...";
    EXPECT_EQ(line_under_bar(status, now), "Connection lost, retrying (2/3)...");
}

TEST(TransferText, SizesRoundWithoutReadingAThousandOfAUnit) {
    // 999'950 is the first size that would round to "1000.0 kB", so it moves up to the next unit.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},           {999, "999 B"},         {1'000, "1.0 kB"},
        {999'949, "999.9 kB"}, {999'950, "1.0 MB"},    {98'149'999, "98.1 MB"},
        {1'300'000'000, "1.3 GB"}, {5'000'000'000'000, "5.0 TB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(TransferText, DurationsRoundUp) {
    // Rounding up can carry into the next unit: 59.5 s becomes 60 s, read as "1 min", and 3599 s
    // becomes 60 min, read as "1 h".
    const std::pair<double, const char*> durations[] = {
        {0.0, "0 s"}, {0.2, "1 s"}, {4.0, "4 s"}, {59.5, "1 min"}, {60.5, "2 min"}, {3599.0, "1 h"},
        {3601.0, "1 h 1 min"},
    };
    for (const auto& [seconds, text] : durations) EXPECT_EQ(duration_text(seconds), text) << seconds;
}

}  // namespace
}  // namespace vdk
