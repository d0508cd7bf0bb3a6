#include "ui/transfer_text.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace vdk {

namespace {

// U+00B7 MIDDLE DOT between the parts of the line.
constexpr const char* SEPARATOR = " \u00B7 ";

std::string scaled(double value) {
    constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    value /= 1000.0;
    // Rounded to one decimal first, so 999.96 kB reads "1.0 MB", not "1000.0 kB".
    while (std::round(value * 10.0) >= 10000.0 && unit + 1 < std::size(UNITS)) {
        value /= 1000.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, UNITS[unit]);
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} B", bytes);
    return scaled(static_cast<double>(bytes));
}

std::string duration_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0)));
    if (whole < 60) return fmt::format("{} s", whole);
    const std::uint64_t minutes = (whole + 59) / 60;
    if (minutes < 60) return fmt::format("{} min", minutes);
    if (minutes % 60 == 0) return fmt::format("{} h", minutes / 60);
    return fmt::format("{} h {} min", minutes / 60, minutes % 60);
}

std::string transfer_line(const TransferFigures& figures) { return transfer_line(figures, {}); }

std::string transfer_line(const TransferFigures& figures, TransferRate::Clock::duration silence) {
    std::string line = size_text(figures.bytes);
    if (figures.total != 0) line += " of " + size_text(figures.total);
    if (!figures.complete && silence >= TransferRate::STALLED_AFTER) {
        return line + SEPARATOR + "0 B/s" + SEPARATOR + "stalled";
    }
    const double speed =
        figures.complete ? figures.bytes_per_second : TransferRate::after_silence(figures.bytes_per_second, silence);
    if (speed > 0.0 && std::isfinite(speed)) {
        line += SEPARATOR + (speed < 1000.0 ? fmt::format("{:.0f} B", speed) : scaled(speed)) + "/s";
        if (figures.total > figures.bytes) {
            const double left = static_cast<double>(figures.total - figures.bytes) / speed;
            line += SEPARATOR + duration_text(left) + " left";
        }
    }
    return line;
}

std::string line_under_bar(const LauncherStatus& status, TransferRate::Clock::time_point now) {
    if (status.notice) return *status.notice;
    if (!status.transfer) return {};
    TransferRate::Clock::duration silence{};
    if (const auto& at = status.transfer->at) silence = std::max(now - *at, silence);
    return transfer_line(*status.transfer, silence);
}

}  // namespace vdk
