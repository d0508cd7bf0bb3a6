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

namespace vdk {

struct LauncherStatus {
    std::string message = "Checking for updates...";
    float progress = -1.0f;  // negative: indeterminate
    bool done = false;
    std::optional<std::string> error;
};

class StatusRecord {
public:
    void set_status(const std::string& message);
    void set_progress(float progress);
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

// Progress of a single download (the launcher's own): bytes / announced total.
class DownloadProgress {
public:
    explicit DownloadProgress(SharedStatus status) : status_(std::move(status)) {}
    void operator()(std::uint64_t received, std::uint64_t total) const;

private:
    SharedStatus status_;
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
};

}  // namespace vdk
