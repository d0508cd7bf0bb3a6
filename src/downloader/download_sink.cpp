#include "downloader/download_sink.hpp"

#include <algorithm>

namespace vdk {

namespace fs = std::filesystem;

DownloadSink::DownloadSink(fs::path destination, std::string url, std::string sha256,
                           std::optional<std::uint64_t> size_limit, std::optional<ResumePoint> resume,
                           ProgressCallback& progress, const DownloadEvents& events)
    : destination_(std::move(destination)),
      url_(std::move(url)),
      sha256_(std::move(sha256)),
      size_limit_(size_limit),
      resume_(std::move(resume)),
      progress_(progress),
      events_(events) {}

bool DownloadSink::on_head(const ResponseHead& head) {
    // 416: the kept bytes do not fit the server's file (often: they already
    // are all of it, unverified). Starting over is the only way forward.
    if (resume_ && head.status == 416) {
        start_over_ = true;
        return false;
    }
    if (head.status < 200 || head.status > 299) {
        refused_status_ = head.status;
        return false;
    }
    if (resume_ && head.status == 206) return continue_partial(head);
    return replace_whole(head);
}

// Appends only when the answer is exactly the rest of the file the kept
// bytes belong to; anything else could splice two files together.
bool DownloadSink::continue_partial(const ResponseHead& head) {
    const ResumePoint& point = *resume_;
    const std::uint64_t size = point.record.size;
    const auto& range = head.content_range;
    const bool fits = range && range->first == point.kept && range->total == size && range->last + 1 == size &&
                      (!head.content_length || *head.content_length == size - point.kept);
    if (!fits) {
        start_over_ = true;
        return false;
    }
    auto file = DigestingFile::resume(destination_, point.kept);
    if (!file) {
        start_over_ = true;
        return false;
    }
    file_ = std::move(*file);
    continued_ = true;
    received_ = point.kept;
    total_ = size;
    if (events_.resumed) events_.resumed(point.kept, size);
    tell_opened(point.kept);
    return true;
}

bool DownloadSink::replace_whole(const ResponseHead& head) {
    // A body announced longer than the file can be never verifies: refused
    // before a byte of it is written.
    if (size_limit_ && head.content_length && *head.content_length > *size_limit_) {
        too_long_ = true;
        return false;
    }
    // The old record goes before the file is cut: whatever happens next, no
    // record pairs the new bytes with another file's size or validator.
    remove_resume_record(destination_);
    auto file = DigestingFile::create(destination_);
    if (!file) {
        failure_ = FileFailure{"Cannot create file ", file.error()};
        return false;
    }
    file_ = std::move(*file);
    tell_opened(0);
    total_ = head.content_length.value_or(0);
    const std::string validator = range_validator(head);
    // Without a length and a validator the bytes cannot be resumed safely.
    // A record that cannot be written only costs resuming.
    if (head.status == 200 && head.content_length && !validator.empty()) {
        (void)save_resume_record(destination_, ResumeRecord{url_, sha256_, *head.content_length, validator});
    }
    return true;
}

void DownloadSink::tell_opened(std::uint64_t kept) {
    told_written_ = kept;
    if (events_.opened) events_.opened(file_->descriptor(), kept);
}

bool DownloadSink::on_body(std::span<const char> bytes) {
    // The digest fixes the file's length: a server that sends on past it
    // could otherwise fill the disk.
    if (size_limit_ && bytes.size() > *size_limit_ - std::min(received_, *size_limit_)) {
        too_long_ = true;
        return false;
    }
    auto appended = file_->append(bytes);
    if (!appended) {
        failure_ = FileFailure{"Write error: ", appended.error()};
        return false;
    }
    received_ += bytes.size();
    fetched_ += bytes.size();
    if (events_.wrote && file_->written() != told_written_) {
        told_written_ = file_->written();
        events_.wrote(told_written_);
    }
    if (progress_) progress_(received_, total_);
    return true;
}

}  // namespace vdk
