#include "status/transfer_rate.hpp"

namespace vdk {

double TransferRate::update(std::uint64_t bytes, Clock::time_point now) {
    const Sample& newest = samples_[(next_ + SLOTS - 1) % SLOTS];
    // Fewer bytes than before: the transfer started over, and so does its speed.
    if (count_ > 0 && bytes < newest.bytes) count_ = 0;
    if (count_ == 0 || now - newest.at >= SPACING) {
        samples_[next_] = Sample{now, bytes};
        next_ = (next_ + 1) % SLOTS;
        if (count_ < SLOTS) ++count_;
    }
    // A silence longer than the span leaves nothing of it to average: the
    // speed is measured afresh from the bytes that came since.
    while (count_ > 1 && now - samples_[(next_ + SLOTS - count_) % SLOTS].at > LONGEST_SPAN) --count_;
    const Sample& oldest = samples_[(next_ + SLOTS - count_) % SLOTS];
    const Clock::duration span = now - oldest.at;
    if (span < SHORTEST_SPAN) return 0.0;
    return static_cast<double>(bytes - oldest.bytes) / std::chrono::duration<double>(span).count();
}

double TransferRate::after_silence(double bytes_per_second, Clock::duration silence) {
    if (silence <= QUIET_MOMENT) return bytes_per_second;
    const double left = 1.0 - std::chrono::duration<double>(silence - QUIET_MOMENT).count() /
                                  std::chrono::duration<double>(LONGEST_SPAN).count();
    return left > 0.0 ? bytes_per_second * left : 0.0;
}

}  // namespace vdk
