#include "downloader/download.hpp"

#include <cerrno>
#include <chrono>
#include <iterator>
#include <optional>
#include <random>
#include <system_error>

#include "common/blocking.hpp"
#include "common/pause.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "downloader/retry_after.hpp"
#include "downloader/status_text.hpp"

namespace vdk {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

using Result = std::expected<DownloadOutcome, std::string>;

// The longest pauses before the resumes of a body that broke off or
// stalled; each pause is a random part of its ceiling.
constexpr seconds RETRY_DELAYS[] = {seconds(1), seconds(2), seconds(4)};

struct Request {
    std::string url;
    fs::path destination;
    std::string sha256;
    std::optional<std::uint64_t> size_limit;
};

struct AttemptEnd {
    enum class Kind {
        Done,        // the file is complete and its digest matches
        Failed,      // final
        NoResponse,  // final, unless an earlier attempt's body broke off
        Broken,      // the body broke off or stalled; what arrived stays for a resume
        StartOver,   // the kept bytes cannot be continued: again from zero, at once
        Busy,        // "not now" with a short Retry-After: again after `busy_wait`
    };
    Kind kind;
    std::string error;
    bool continued = false;  // Done: kept bytes were part of the file
    seconds busy_wait{0};
    std::uint64_t fetched = 0;  // body bytes this attempt added
};
using Kind = AttemptEnd::Kind;

bool disk_full(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

void remove_partial(const fs::path& destination) {
    std::error_code ignored;
    // Only a regular file: anything else at the destination was never ours.
    if (fs::is_regular_file(fs::symlink_status(destination, ignored))) fs::remove(destination, ignored);
    remove_resume_record(destination);
}

// The failure's text, naming the file. A full disk also gives back what the
// partial file took, so the disk is not left full.
std::string file_failure_text(const FileFailure& failure, const fs::path& destination) {
    if (disk_full(failure.error_number)) remove_partial(destination);
    return failure.prefix + display(destination) + ": " + os_error_text(failure.error_number);
}

struct Preparation {
    std::optional<ResumePoint> resume;
    std::uint64_t complete_size = 0;  // set when the kept file is already whole and verified
};

// What the next request may continue, judged from the disk. A record for
// another url or digest, or one that does not fit the file, is dropped.
Preparation prepare(const Request& request, bool may_resume) {
    auto record = load_resume_record(request.destination);
    if (!record) return {};
    std::error_code error;
    const bool regular = fs::is_regular_file(fs::symlink_status(request.destination, error));
    const std::uint64_t kept = regular ? fs::file_size(request.destination, error) : 0;
    const bool same_file = record->url == request.url && record->sha256 == request.sha256 &&
                           (!request.size_limit || record->size <= *request.size_limit);
    if (!may_resume || !same_file || error || kept == 0 || kept > record->size) {
        remove_resume_record(request.destination);
        return {};
    }
    if (kept == record->size) {
        // Every byte arrived but the end was interrupted before the check.
        // Asking the server for nothing would only earn a 416.
        remove_resume_record(request.destination);
        auto digest = sha256_of_file(request.destination);
        if (digest && *digest == request.sha256) return {std::nullopt, kept};
        return {};
    }
    return {ResumePoint{kept, *record}, 0};
}

// Everything after the transfer that touches the disk, on the blocking pool.
AttemptEnd settle(DownloadSink& sink, const Request& request, const TransferResult& transfer) {
    if (transfer.outcome == TransferResult::Outcome::Stopped) {
        if (sink.must_start_over()) return {Kind::StartOver, {}};
        if (sink.refused_status()) {
            std::string refused = "Download returned HTTP " + status_display(*sink.refused_status());
            const auto now = std::chrono::floor<seconds>(std::chrono::system_clock::now());
            auto asked = transfer.head ? busy_wait_asked(*transfer.head, now) : std::nullopt;
            if (asked) return {Kind::Busy, std::move(refused), false, *asked};
            return {Kind::Failed, std::move(refused)};
        }
        if (sink.too_long()) {
            // What arrived can never verify; resuming it would only fetch more.
            remove_partial(request.destination);
            return {Kind::Failed, "Download stream error: more than the announced " +
                                      std::to_string(*request.size_limit) + " bytes"};
        }
        return {Kind::Failed, file_failure_text(sink.failure().value_or(FileFailure{"Write error: ", EIO}),
                                                request.destination)};
    }
    DigestingFile& file = *sink.file();
    auto flushed = file.flush_and_close();
    if (transfer.outcome == TransferResult::Outcome::BodyBroken) {
        if (!flushed && disk_full(flushed.error())) {
            return {Kind::Failed, file_failure_text({"Write error: ", flushed.error()}, request.destination)};
        }
        // The file holds a prefix of the body whatever else went wrong; a
        // resume starts from its real length.
        return {Kind::Broken, "Download stream error: " + transfer.error};
    }
    if (!flushed) return {Kind::Failed, file_failure_text({"Flush error: ", flushed.error()}, request.destination)};

    const std::string actual = file.digest_hex();
    if (actual == request.sha256) {
        remove_resume_record(request.destination);
        return {Kind::Done, {}, sink.continued()};
    }
    remove_partial(request.destination);
    std::string mismatch = "SHA256 mismatch: expected " + request.sha256 + ", got " + actual;
    // Kept bytes from an earlier transfer may be what is wrong: one download
    // from zero decides.
    return {sink.continued() ? Kind::StartOver : Kind::Failed, std::move(mismatch)};
}

asio::awaitable<AttemptEnd> attempt(HttpClient& client, const Request& request, ProgressCallback& progress,
                                    const DownloadEvents& events, bool may_resume) {
    asio::thread_pool& pool = client.pool();
    auto look = [&request, may_resume] { return prepare(request, may_resume); };
    auto prepared = co_await run_blocking(pool, std::move(look));
    if (!prepared) co_return AttemptEnd{Kind::Failed, prepared.error()};
    if (prepared->complete_size > 0) {
        if (progress) progress(prepared->complete_size, prepared->complete_size);
        co_return AttemptEnd{Kind::Done, {}, true};
    }

    RequestOptions options;
    options.whole_request_limit = false;
    if (prepared->resume) {
        options.range = ByteRange::from(prepared->resume->kept);
        options.if_range = prepared->resume->record.validator;
    }
    DownloadSink sink(request.destination, request.url, request.sha256, request.size_limit, prepared->resume,
                      progress, events);
    const TransferResult transfer = co_await client.get(request.url, sink, std::move(options));
    if (transfer.outcome == TransferResult::Outcome::NoResponse) {
        co_return AttemptEnd{Kind::NoResponse, "Download request failed: " + transfer.error};
    }
    auto finish = [&sink, &request, &transfer] { return settle(sink, request, transfer); };
    auto settled = co_await run_blocking(pool, std::move(finish));
    if (!settled) co_return AttemptEnd{Kind::Failed, settled.error()};
    settled->fetched = sink.fetched();
    co_return std::move(*settled);
}

std::expected<void, std::string> create_parent(const fs::path& destination) {
    const fs::path parent = destination.parent_path();
    if (parent.empty()) return {};
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::unexpected("Cannot create directory " + display(parent) + ": " + os_error_text(error));
    return {};
}

}  // namespace

asio::awaitable<Result> download_file(HttpClient& client, std::string url, fs::path destination,
                                      std::string expected_sha256, std::optional<std::uint64_t> size_limit,
                                      ProgressCallback progress, DownloadEvents events) {
    auto make_parent = [&destination] { return create_parent(destination); };
    auto parent = co_await run_blocking(client.pool(), std::move(make_parent));
    if (!parent) co_return std::unexpected(std::move(parent.error()));

    const Request request{std::move(url), std::move(destination), std::move(expected_sha256), size_limit};
    std::size_t retries = 0;
    int busy_retries = 0;
    std::mt19937_64 random(std::random_device{}());
    bool may_resume = true;
    bool body_broke = false;
    std::uint64_t fetched = 0;
    for (;;) {
        AttemptEnd end = co_await attempt(client, request, progress, events, may_resume);
        fetched += end.fetched;
        may_resume = true;
        switch (end.kind) {
            case Kind::Done:
                co_return DownloadOutcome{end.continued, fetched};
            case Kind::Failed:
                co_return std::unexpected(std::move(end.error));
            case Kind::StartOver:
                may_resume = false;
                continue;
            case Kind::Busy:
                if (busy_retries++ == MAX_BUSY_RETRIES) co_return std::unexpected(std::move(end.error));
                client.announce_wait(busy_notice(end.busy_wait));
                co_await pause(busy_wait_with_jitter(end.busy_wait, random));
                client.announce_wait(std::nullopt);
                continue;
            case Kind::NoResponse:
                // No answer at all on the first try is no network: said at once.
                if (!body_broke) co_return std::unexpected(std::move(end.error));
                break;
            case Kind::Broken:
                body_broke = true;
                break;
        }
        if (retries == std::size(RETRY_DELAYS)) co_return std::unexpected(std::move(end.error));
        const milliseconds wait = full_jitter(RETRY_DELAYS[retries], random);
        if (events.retrying) events.retrying({retries + 1, std::size(RETRY_DELAYS), end.error, wait});
        ++retries;
        co_await pause(wait);
    }
}

}  // namespace vdk
