#pragma once
// Receives one download response into the destination file. The file is
// opened only once the final status is known to be a success: a partial
// answer continues the kept bytes when it fits them exactly, any other
// success replaces the file, and nothing else touches it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "downloader/digesting_file.hpp"
#include "downloader/http_client.hpp"
#include "downloader/resume_record.hpp"

namespace vdk {

// Bytes written so far and the exact announced length (0 when none). Called
// once per received chunk, from a pool thread.
using ProgressCallback = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Another attempt after the last one's body broke off or stalled, or no
// answer came after an earlier body had.
struct RetryNotice {
    std::size_t attempt = 0;   // from 1
    std::size_t attempts = 0;  // at most
    std::string reason;        // why the last one ended: its error text
    std::chrono::milliseconds wait{0};  // before it starts
};

// What a download tells besides its progress, for the log and the window.
// `retrying` is called on the flow's thread before each wait for another
// attempt; `resumed`, on the transfer's thread, when an answer continues
// kept bytes (of this call or of an earlier start): how many, of what size.
//
// For a reader that follows the file as it grows (ArrivingFile), on the
// transfer's thread: `opened` when an answer's bytes start going into the
// file (open at `fd` until the attempt ends; its first `kept` bytes stay),
// `wrote` whenever more of it is written (its first `size` bytes). The
// file is whole only once download_file has returned its success.
struct DownloadEvents {
    std::function<void(const RetryNotice&)> retrying;
    std::function<void(std::uint64_t kept, std::uint64_t size)> resumed;
    std::function<void(int fd, std::uint64_t kept)> opened;
    std::function<void(std::uint64_t size)> wrote;
};

// What one attempt continues: the first `kept` bytes of the destination,
// which `record` describes.
struct ResumePoint {
    std::uint64_t kept = 0;
    ResumeRecord record;
};

// A file operation that failed, with its errno so a full disk can be told apart.
struct FileFailure {
    std::string prefix;  // "Cannot create file ", "Write error: ", "Flush error: "
    int error_number = 0;
};

class DownloadSink final : public ResponseSink {
public:
    // `size_limit`: the most bytes the whole file may have, when known.
    DownloadSink(std::filesystem::path destination, std::string url, std::string sha256,
                 std::optional<std::uint64_t> size_limit, std::optional<ResumePoint> resume,
                 ProgressCallback& progress, const DownloadEvents& events);

    bool on_head(const ResponseHead& head) override;
    bool on_body(std::span<const char> bytes) override;

    // Why the sink stopped the transfer, when it did. A refused status and an
    // answer that does not fit the kept bytes leave the destination as it was.
    const std::optional<long>& refused_status() const { return refused_status_; }
    bool must_start_over() const { return start_over_; }
    // The answer announced, or began to send, more than the size limit.
    bool too_long() const { return too_long_; }
    const std::optional<FileFailure>& failure() const { return failure_; }

    // The open file, once the head was accepted.
    DigestingFile* file() { return file_.get(); }
    // Whether the accepted answer continued kept bytes.
    bool continued() const { return continued_; }
    // Body bytes this answer added to the file.
    std::uint64_t fetched() const { return fetched_; }

private:
    bool continue_partial(const ResponseHead& head);
    bool replace_whole(const ResponseHead& head);
    void tell_opened(std::uint64_t kept);

    std::filesystem::path destination_;
    std::string url_;
    std::string sha256_;
    std::optional<std::uint64_t> size_limit_;
    std::optional<ResumePoint> resume_;
    ProgressCallback& progress_;
    const DownloadEvents& events_;

    std::optional<long> refused_status_;
    bool start_over_ = false;
    bool too_long_ = false;
    std::optional<FileFailure> failure_;
    bool continued_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t fetched_ = 0;
    std::uint64_t told_written_ = 0;
    std::unique_ptr<DigestingFile> file_;
};

}  // namespace vdk
