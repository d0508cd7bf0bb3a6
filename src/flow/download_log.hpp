#pragma once
// What the log says about a download, so launcher.log alone tells how a slow
// or failed start spent its time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "downloader/download.hpp"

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

// Measures one download from construction to `finished`.
class DownloadTimer {
public:
    DownloadTimer() : started_(std::chrono::steady_clock::now()) {}
    // "Downloaded <name>: <bytes> bytes in <s> s (<MB/s> MB/s)", the bytes
    // being the size of the finished file, and ", resumed" when part of it
    // came from an earlier transfer.
    void finished(const std::string& name, const std::filesystem::path& file, bool resumed) const;

private:
    std::chrono::steady_clock::time_point started_;
};

}  // namespace vdk
