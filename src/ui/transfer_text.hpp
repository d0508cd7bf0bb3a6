#pragma once
// The small line under the progress bar during a download.
#include <cstdint>
#include <string>

#include "status/status.hpp"

namespace vdk {

// "48.2 MB of 98.1 MB · 12.3 MB/s · 4 s left". The total only when it is
// known; the speed and the time left only once the speed is.
std::string transfer_line(const TransferFigures& figures);

// The same `silence` after the figures were reported with no byte since:
// the speed falls (TransferRate::after_silence), and from
// TransferRate::STALLED_AFTER on the line reads "18.9 MB of 153.8 MB ·
// 0 B/s · stalled". A download that has all its bytes never stalls.
std::string transfer_line(const TransferFigures& figures, TransferRate::Clock::duration silence);

// What stands under the bar at `now`: the status's notice while it has one,
// else its transfer figures as they stand then; empty without either.
std::string line_under_bar(const LauncherStatus& status, TransferRate::Clock::time_point now);

// Decimal units, as file managers and browsers show sizes: "512 B",
// "48.2 kB", "98.1 MB", "1.3 GB".
std::string size_text(std::uint64_t bytes);

// "4 s", "3 min", "1 h", "1 h 5 min": rounded up, so the last second reads "1 s".
std::string duration_text(double seconds);

}  // namespace vdk
