/*
 * Fetches one byte range through HttpClient and passes its bytes to a writer along with their
 * offsets in the file. fetch_range first turns the request into absolute offsets with
 * expected_part; RangeSink then holds the response head against them before any byte is written,
 * and counts the body as it streams in. When the sink refuses, it keeps the reason, which
 * fetch_range reads once the transfer has ended. The sink borrows the writer and the progress
 * callback from the coroutine's frame, which keeps them alive across the co_await.
 */
#include "downloader/range_fetch.hpp"

#include <optional>

#include "downloader/status_text.hpp"

namespace vdk {

namespace {

// The part of a file of `size` bytes that `range` names, or none when it names nothing.
std::optional<FetchedRange> expected_part(const ByteRange& range, std::uint64_t size) {
    // Without this, size - 1 below would wrap around for an empty file.
    if (size == 0) return std::nullopt;
    if (range.suffix != 0) {
        // A suffix longer than the file means the whole file: 500 of 200 bytes gives 0-199, while
        // 50 gives 150-199.
        const std::uint64_t count = std::min(range.suffix, size);
        return FetchedRange{size - count, size - 1, size};
    }
    if (range.first >= size) return std::nullopt;
    // An end past the file is cut to its last byte: 100-999 of 500 bytes becomes 100-499.
    const std::uint64_t last = range.last ? std::min(*range.last, size - 1) : size - 1;
    if (last < range.first) return std::nullopt;
    return FetchedRange{range.first, last, size};
}

class RangeSink final : public ResponseSink {
public:
    RangeSink(FetchedRange wanted, RangeWriter& write, ProgressCallback& progress)
        : wanted_(wanted), write_(write), progress_(progress) {}

    bool on_head(const ResponseHead& head) override {
        if (head.status != 206) return refuse("the server answered HTTP " + status_display(head.status) +
                                              " instead of the part asked for");
        const auto& range = head.content_range;
        // A total sent as "*" is an empty optional, which never equals the wanted size, so it is
        // refused too.
        if (!range || range->first != wanted_.first || range->last != wanted_.last || range->total != wanted_.total) {
            return refuse("the server sent another part than the one asked for");
        }
        if (head.content_length && *head.content_length != length()) {
            return refuse("the part's length does not match its range");
        }
        return true;
    }

    bool on_body(std::span<const char> bytes) override {
        // Subtracting cannot wrap, since received_ never passes length(); an oversized chunk is
        // refused before any of it is written.
        if (bytes.size() > length() - received_) return refuse("the server sent more than the part asked for");
        if (auto written = write_(wanted_.first + received_, bytes); !written) return refuse(written.error());
        received_ += bytes.size();
        if (progress_) progress_(received_, length());
        return true;
    }

    std::uint64_t length() const { return wanted_.last - wanted_.first + 1; }
    std::uint64_t received() const { return received_; }
    const std::string& reason() const { return reason_; }

private:
    bool refuse(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }

    FetchedRange wanted_;
    RangeWriter& write_;
    ProgressCallback& progress_;
    std::uint64_t received_ = 0;
    std::string reason_;
};

}  // namespace

asio::awaitable<std::expected<FetchedRange, std::string>> fetch_range(HttpClient& client, std::string url,
                                                                      ByteRange range, std::uint64_t file_size,
                                                                      RangeWriter write, ProgressCallback progress) {
    const auto wanted = expected_part(range, file_size);
    if (!wanted) co_return std::unexpected("an empty range of a file of " + std::to_string(file_size) + " bytes");
    RangeSink sink(*wanted, write, progress);
    RequestOptions options;
    options.whole_request_limit = false;
    options.range = range;
    const TransferResult transfer = co_await client.get(std::move(url), sink, std::move(options));
    using Outcome = TransferResult::Outcome;
    switch (transfer.outcome) {
        case Outcome::NoResponse:
            co_return std::unexpected("request failed: " + transfer.error);
        case Outcome::Stopped:
            co_return std::unexpected(sink.reason());
        case Outcome::BodyBroken:
            co_return std::unexpected("the part broke off: " + transfer.error);
        case Outcome::Complete:
            break;
    }
    // Without an announced length, a body can end cleanly yet short, so the count decides.
    if (sink.received() != sink.length()) co_return std::unexpected("the part ended early");
    co_return *wanted;
}

}  // namespace vdk
