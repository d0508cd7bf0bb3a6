#include "status/status.hpp"

namespace vdk {

void StatusRecord::set_status(const std::string& message) {
    update([&](LauncherStatus& s) {
        s.message = message;
        s.transfer.reset();
        s.notice.reset();
    });
}

void StatusRecord::set_progress(float progress) {
    update([&](LauncherStatus& s) { s.progress = progress; });
}

void StatusRecord::set_transfer(float progress, const TransferFigures& figures) {
    update([&](LauncherStatus& s) {
        s.progress = progress;
        s.transfer = figures;
        s.notice.reset();
    });
}

void StatusRecord::set_notice(const std::string& notice) {
    update([&](LauncherStatus& s) { s.notice = notice; });
}

void StatusRecord::set_error(const std::string& error) {
    update([&](LauncherStatus& s) { s.error = error; });
}

void StatusRecord::set_done() {
    update([](LauncherStatus& s) { s.done = true; });
}

LauncherStatus StatusRecord::snapshot() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return LauncherStatus{"Error", -1.0f, true, std::nullopt, std::nullopt, std::nullopt};
    return status_;
}

SharedStatus make_shared_status() { return std::make_shared<StatusRecord>(); }

namespace {

bool complete(std::uint64_t received, std::uint64_t total) { return total != 0 && received >= total; }

}  // namespace

void DownloadProgress::operator()(std::uint64_t received, std::uint64_t total) const {
    if (total == 0) return;
    const auto now = TransferRate::Clock::now();
    const double speed = rate_.update(received, now);
    status_->set_transfer(static_cast<float>(received) / static_cast<float>(total),
                          TransferFigures{received, total, speed, complete(received, total), now});
}

void CumulativeProgress::operator()(std::uint64_t received, std::uint64_t total) const {
    if (batch_total_ == 0) return;
    const std::uint64_t bytes = finished_before_ + received;
    const auto now = TransferRate::Clock::now();
    const double speed = rate_.update(received, now);
    // The download's own total says only whether it has all its bytes; the
    // bar weighs the batch.
    status_->set_transfer(static_cast<float>(bytes) / static_cast<float>(batch_total_),
                          TransferFigures{bytes, batch_total_, speed, complete(received, total), now});
}

}  // namespace vdk
