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
    // Samples older than that are dropped, so after a silence (a stall, a
    // resume) the speed is that of the bytes since.
    double update(std::uint64_t bytes, Clock::time_point now);

    // What a speed measured at the last report stands for `silence` later
    // with no byte since: unchanged for a moment (reports come many times a
    // second while bytes flow), then falling to 0 over the span it is
    // averaged over, as that span holds ever fewer bytes.
    static double after_silence(double bytes_per_second, Clock::duration silence);
    // How long without a byte a transfer counts as stalled: the speed has
    // fallen to 0 by then.
    static constexpr Clock::duration STALLED_AFTER = std::chrono::seconds(5);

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
    static constexpr Clock::duration LONGEST_SPAN = SPACING * SLOTS;
    static constexpr Clock::duration QUIET_MOMENT = STALLED_AFTER - LONGEST_SPAN;

    std::array<Sample, SLOTS> samples_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;  // where the next sample goes
};

}  // namespace vdk
