#pragma once
// The speed of a transfer, smoothed over its last few seconds so the figure a
// person reads does not jump with every chunk. Fixed storage: it is updated
// once per received chunk and never allocates.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vdk {

class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    // Notes that `bytes` have arrived so far at `now` and returns the bytes
    // per second over the last few seconds; 0 until a second has been seen.
    double update(std::uint64_t bytes, Clock::time_point now);

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes = 0;
    };
    // One sample every quarter second at most, so the oldest of 16 lies about
    // four seconds back.
    static constexpr std::size_t SLOTS = 16;
    static constexpr Clock::duration SPACING = std::chrono::milliseconds(250);
    static constexpr Clock::duration SHORTEST_SPAN = std::chrono::seconds(1);

    std::array<Sample, SLOTS> samples_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;  // where the next sample goes
};

}  // namespace vdk
