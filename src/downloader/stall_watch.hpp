#pragma once
// Tells a slow transfer from a dead one: the clock restarts each time the
// transfer has moved the limit's bytes, so only a window without that much
// progress counts as a stall, whatever the transfer's total time.
#include <chrono>
#include <cstdint>
#include <string>

#include "downloader/http_client.hpp"

namespace vdk {

class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A zero window never stalls.
    StallWatch(StallLimit limit, Clock::time_point start) : limit_(limit), since_(start) {}

    void moved(std::uint64_t bytes, Clock::time_point now);
    bool stalled(Clock::time_point now) const;

    // The client's text for a transfer given up by this limit.
    std::string description() const;

private:
    StallLimit limit_;
    Clock::time_point since_;
    std::uint64_t moved_since_ = 0;
};

}  // namespace vdk
