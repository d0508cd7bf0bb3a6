/*
 * Turns the course of a download into log lines. LoggedProgress wraps a progress callback and
 * thins out its lines by a steady clock, logged_events supplies the callbacks for retries and
 * resumes, and DownloadTimer sums up size and speed at the end.
 */
#include "flow/download_log.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace vdk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto PROGRESS_LINE_INTERVAL = std::chrono::seconds(5);

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

// The first line is due a full interval after construction, so a download that ends sooner logs no
// progress.
LoggedProgress::LoggedProgress(std::string name, ProgressCallback inner)
    : name_(std::move(name)),
      inner_(std::move(inner)),
      next_line_(std::make_shared<Clock::time_point>(Clock::now() + PROGRESS_LINE_INTERVAL)) {}

void LoggedProgress::operator()(std::uint64_t received, std::uint64_t total) {
    if (inner_) inner_(received, total);
    const auto now = Clock::now();
    // Only the log line is held back; the inner callback has already had the report. The next time
    // counts from now, so a long pause is followed by one line, not a burst.
    if (now < *next_line_) return;
    *next_line_ = now + PROGRESS_LINE_INTERVAL;
    auto& log = log::get(log::MAIN);
    if (total != 0) {
        log.info("Downloading {}: {:.1f} of {:.1f} MB", name_, megabytes(received), megabytes(total));
    } else {
        log.info("Downloading {}: {:.1f} MB", name_, megabytes(received));
    }
}

DownloadEvents logged_events(std::string name, SharedStatus status) {
    DownloadEvents events;
    events.retrying = [name, status = std::move(status)](const RetryNotice& retry) {
        const auto wait = std::chrono::duration<double>(retry.wait).count();
        log::get(log::MAIN).warn("Download of {} interrupted: {}; retrying ({}/{}) in {:.1f} s", name, retry.reason,
                                 retry.attempt, retry.attempts, wait);
        status->set_notice(fmt::format("Connection lost, retrying ({}/{})...", retry.attempt, retry.attempts));
    };
    events.resumed = [name](std::uint64_t kept, std::uint64_t size) {
        log::get(log::MAIN).warn("Resuming the download of {} at {} of {} bytes", name, kept, size);
    };
    return events;
}

void DownloadTimer::finished(const std::string& name, const std::filesystem::path& file,
                             const DownloadOutcome& outcome) const {
    std::error_code unknown;
    const std::uint64_t bytes = std::filesystem::file_size(file, unknown);
    // Without a readable size no line is written at all.
    if (unknown) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    // Only what came in this call: kept bytes took no time here.
    const std::uint64_t fetched = outcome.resumed ? outcome.fetched : bytes;
    // For a 100 MB file of which 40 MB came in this call within 8 s, the rate is 5.0 MB/s, not
    // 12.5. A zero duration gives 0.0 instead of a division by zero.
    const double rate = seconds > 0 ? megabytes(fetched) / seconds : 0.0;
    auto& log = log::get(log::MAIN);
    if (outcome.resumed) {
        log.info("Downloaded {}: {} bytes, resumed: {} of them in {:.1f} s ({:.1f} MB/s)", name, bytes, fetched,
                 seconds, rate);
    } else {
        log.info("Downloaded {}: {} bytes in {:.1f} s ({:.1f} MB/s)", name, bytes, seconds, rate);
    }
}

}  // namespace vdk
