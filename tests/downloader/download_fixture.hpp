/*
 * Lets a test place content on the server, fetch it and examine the result together with the
 * progress calls in the order they came. Tests call serve() for an address, then download() for
 * the fixture's own client or download_with() for one with other settings; both return only once
 * the download has ended.
 */
#pragma once
// A downloader under test against the loopback server: the served files, the
// output folder and a recorder of every progress call.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "downloader/download.hpp"
#include "support/digest.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_awaitable.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {

// Varied bytes, so a misplaced or repeated chunk changes the digest.
inline std::string payload(std::size_t size, std::uint32_t seed = 12345) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (auto& b : bytes) {
        // Unsigned overflow wraps at 2^32, so one seed gives the same bytes on every run. The top
        // byte is taken because the low byte of such a generator repeats every 256 steps. With
        // seed 1 the first state is 1103527590 and the first byte 65.
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct ProgressCall {
    std::uint64_t received;
    std::uint64_t total;
    bool operator==(const ProgressCall&) const = default;
};

struct DownloadRun {
    std::expected<vdk::DownloadOutcome, std::string> result;
    std::vector<ProgressCall> progress;
};

class DownloadFixture : public ::testing::Test {
protected:
    DownloadRun download(const std::string& url, const std::filesystem::path& destination,
                         const std::string& digest, std::optional<std::uint64_t> size_limit = std::nullopt,
                         DownloadEvents events = {}) {
        return download_with(client, url, destination, digest, size_limit, std::move(events));
    }

    DownloadRun download_with(HttpClient& through, const std::string& url,
                              const std::filesystem::path& destination, const std::string& digest,
                              std::optional<std::uint64_t> size_limit = std::nullopt, DownloadEvents events = {}) {
        // Shared with the callback, so the list lives as long as any copy of it; the mutex covers
        // calls made from another thread.
        auto calls = std::make_shared<std::pair<std::mutex, std::vector<ProgressCall>>>();
        ProgressCallback progress = [calls](std::uint64_t received, std::uint64_t total) {
            std::lock_guard lock(calls->first);
            calls->second.push_back({received, total});
        };
        auto result = run_awaitable(
            download_file(through, url, destination, digest, size_limit, std::move(progress), std::move(events)));
        std::lock_guard lock(calls->first);
        return {std::move(result), calls->second};
    }

    // Serves `content` as /name and returns its address.
    std::string serve(const std::string& name, const std::string& content) {
        write_file(files / name, content);
        return server.url("/" + name);
    }

    // Members are destroyed in reverse order: the server goes before the folder it serves, and the
    // client before the pool it was built on.
    TempDir files;
    TempDir out;
    asio::thread_pool pool{2};
    HttpClient client{pool};
    HttpServer server{files.path()};
};

}  // namespace vdk::test
