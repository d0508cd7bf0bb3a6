#pragma once
// The one record shared between the flow (writer) and the window or the
// headless loop (readers). Each operation holds the lock for one assignment or
// one copy. A writer that fails while holding the lock poisons the record:
// later writes are ignored and readers see a finished run, so they close
// instead of watching a record that can no longer change.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "status/transfer_rate.hpp"

namespace vdk {

// The figures of the download in progress, for the line under the bar.
struct TransferFigures {
    std::uint64_t bytes = 0;         // received so far (of the whole batch for components)
    std::uint64_t total = 0;         // 0 when unknown
    double bytes_per_second = 0.0;   // smoothed; 0 while too early to tell
    bool complete = false;           // the download has every byte it announced
    // When they were reported, that is when the last bytes arrived: a reader
    // tells from it how long nothing has come (TransferRate::after_silence).
    // Unknown: the figures are shown as they are.
    std::optional<TransferRate::Clock::time_point> at{};
    bool operator==(const TransferFigures&) const = default;
};

struct LauncherStatus {
    std::string message = "Checking for updates...";
    float progress = -1.0f;  // negative: indeterminate
    bool done = false;
    std::optional<std::string> error;
    // Belongs to the current message: a new message clears it, so the figures
    // of a finished download never stand under "Installing ...".
    std::optional<TransferFigures> transfer;
    // A transfer's trouble, shown in place of its figures ("Connection lost,
    // retrying (2/3)..."): cleared by a new message and by the next figures,
    // which mean bytes flow again.
    std::optional<std::string> notice;
};

class StatusRecord {
public:
    // Also clears the transfer figures and the notice, which belong to the
    // previous message.
    void set_status(const std::string& message);
    void set_progress(float progress);
    // Progress and the transfer figures, under one lock; clears the notice.
    void set_transfer(float progress, const TransferFigures& figures);
    void set_notice(const std::string& notice);
    void set_error(const std::string& error);
    void set_done();
    LauncherStatus snapshot() const;

    // Applies `change` under the lock; if it throws, the record is poisoned
    // and the exception continues.
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return;
        try {
            change(status_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    mutable std::mutex mutex_;
    LauncherStatus status_;
    bool poisoned_ = false;
};

using SharedStatus = std::shared_ptr<StatusRecord>;

SharedStatus make_shared_status();

// The adapters below are called once per received chunk, one call after the
// other on the transfer's thread; besides the progress they publish the bytes
// and the smoothed speed (kept in the adapter, so each download starts its
// own). Without a total the progress is left as it was, and so are the figures.

// Progress of a single download (the launcher's own): bytes / announced total.
class DownloadProgress {
public:
    explicit DownloadProgress(SharedStatus status) : status_(std::move(status)) {}
    void operator()(std::uint64_t received, std::uint64_t total) const;

private:
    SharedStatus status_;
    mutable TransferRate rate_;
};

// Progress across a batch of component downloads: (finished before + bytes
// of this one) / batch total; the download's own total is ignored.
class CumulativeProgress {
public:
    CumulativeProgress(SharedStatus status, std::uint64_t finished_before, std::uint64_t batch_total)
        : status_(std::move(status)), finished_before_(finished_before), batch_total_(batch_total) {}
    void operator()(std::uint64_t received, std::uint64_t total) const;

private:
    SharedStatus status_;
    std::uint64_t finished_before_;
    std::uint64_t batch_total_;
    mutable TransferRate rate_;
};

}  // namespace vdk
