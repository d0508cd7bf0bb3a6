#pragma once
// What the log says about a download, so launcher.log alone tells how a slow
// or failed start spent its time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "downloader/download.hpp"
#include "status/status.hpp"

namespace vdk {

// Passes every report on to `inner` and adds an INFO line at most every 5 s.
class LoggedProgress {
public:
    LoggedProgress(std::string name, ProgressCallback inner);
    void operator()(std::uint64_t received, std::uint64_t total);

private:
    std::string name_;
    ProgressCallback inner_;
    // Shared by the copies std::function makes; reports come one at a time.
    std::shared_ptr<std::chrono::steady_clock::time_point> next_line_;
};

// The retries and resumes of the download of `name` at WARN; each retry is
// also shown under the status line ("Connection lost, retrying (2/3)...")
// until bytes flow again.
DownloadEvents logged_events(std::string name, SharedStatus status);

// Measures one download from construction to `finished`.
class DownloadTimer {
public:
    DownloadTimer() : started_(std::chrono::steady_clock::now()) {}
    // "Downloaded <name>: <bytes> bytes in <s> s (<MB/s> MB/s)", the bytes
    // being the size of the finished file; when part of it came from an
    // earlier transfer, "Downloaded <name>: <bytes> bytes, resumed: <fetched>
    // of them in <s> s (<MB/s> MB/s)", the speed that of this call's bytes.
    void finished(const std::string& name, const std::filesystem::path& file, const DownloadOutcome& outcome) const;

private:
    std::chrono::steady_clock::time_point started_;
};

}  // namespace vdk
