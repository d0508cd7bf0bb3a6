/*
 * Counts progress in portions of the limit's bytes: moved() restarts the window when a portion is
 * complete, and stalled() compares the time since that restart.
 */
#include "downloader/stall_watch.hpp"

#include <fmt/format.h>

namespace vdk {

void StallWatch::moved(std::uint64_t bytes, Clock::time_point now) {
    moved_since_ += bytes;
    if (moved_since_ >= limit_.bytes) {
        // Any surplus above the limit is dropped; the next window counts from zero.
        moved_since_ = 0;
        since_ = now;
    }
}

bool StallWatch::stalled(Clock::time_point now) const {
    return limit_.window.count() > 0 && now - since_ >= limit_.window;
}

std::string StallWatch::description() const {
    const auto millis = limit_.window.count();
    const std::string window = millis % 1000 == 0 ? fmt::format("{} s", millis / 1000) : fmt::format("{} ms", millis);
    return fmt::format("Transfer stalled: fewer than {} bytes received in {}", limit_.bytes, window);
}

}  // namespace vdk
