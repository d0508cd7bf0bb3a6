/*
 * Implements the locked status record and the adapters that feed it download progress. Every
 * setter goes through update(), so it takes the lock and is dropped once the record is poisoned.
 * snapshot() copies the whole record under the same lock, so a reader never sees half a change.
 */
#include "status/status.hpp"

namespace vdk {

void StatusRecord::set_status(const std::string& message) {
    update([&](LauncherStatus& s) {
        s.message = message;
        s.transfer.reset();
    });
}

void StatusRecord::set_progress(float progress) {
    update([&](LauncherStatus& s) { s.progress = progress; });
}

void StatusRecord::set_transfer(float progress, const TransferFigures& figures) {
    update([&](LauncherStatus& s) {
        s.progress = progress;
        s.transfer = figures;
    });
}

void StatusRecord::set_error(const std::string& error) {
    update([&](LauncherStatus& s) { s.error = error; });
}

void StatusRecord::set_done() {
    update([](LauncherStatus& s) { s.done = true; });
}

LauncherStatus StatusRecord::snapshot() const {
    std::lock_guard lock(mutex_);
    // The failed change may have left the record half written, so readers get fixed values
    // instead.
    if (poisoned_) return LauncherStatus{"Error", -1.0f, true, std::nullopt, std::nullopt};
    return status_;
}

SharedStatus make_shared_status() { return std::make_shared<StatusRecord>(); }

void DownloadProgress::operator()(std::uint64_t received, std::uint64_t total) const {
    if (total == 0) return;
    const double speed = rate_.update(received, TransferRate::Clock::now());
    status_->set_transfer(static_cast<float>(received) / static_cast<float>(total),
                          TransferFigures{received, total, speed});
}

void CumulativeProgress::operator()(std::uint64_t received, std::uint64_t) const {
    if (batch_total_ == 0) return;
    const std::uint64_t bytes = finished_before_ + received;
    // The speed uses this download's own bytes, the fraction the batch's: 300 finished before and
    // 100 received of 800 give 0.5.
    const double speed = rate_.update(received, TransferRate::Clock::now());
    status_->set_transfer(static_cast<float>(bytes) / static_cast<float>(batch_total_),
                          TransferFigures{bytes, batch_total_, speed});
}

}  // namespace vdk
