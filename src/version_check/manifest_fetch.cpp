#include "version_check/manifest_fetch.hpp"

#include <optional>

#include "common/text.hpp"
#include "downloader/status_text.hpp"

namespace vdk {

namespace {

class MemorySink final : public ResponseSink {
public:
    bool on_head(const ResponseHead& head) override { return head.status >= 200 && head.status <= 299; }

    bool on_body(std::span<const char> bytes) override {
        if (bytes.size() > MANIFEST_BODY_LIMIT - body_.size()) {
            too_large_ = true;
            return false;
        }
        body_.append(bytes.data(), bytes.size());
        return true;
    }

    bool too_large() const { return too_large_; }
    std::string take_body() { return std::move(body_); }

private:
    std::string body_;
    bool too_large_ = false;
};

// A manifest that is refused stays the offline path whatever the server
// asks; the log still says what it asked.
std::string retry_after_note(const std::optional<ResponseHead>& head) {
    if (!head || head->retry_after.empty()) return {};
    return " (Retry-After: " + to_valid_utf8(head->retry_after) + ")";
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> fetch_manifest_body(HttpClient& client,
                                                                             std::string url,
                                                                             std::string_view document) {
    MemorySink sink;
    TransferResult transfer = co_await client.get(std::move(url), sink);
    const std::string name(document);
    using Outcome = TransferResult::Outcome;
    switch (transfer.outcome) {
        case Outcome::NoResponse:
            co_return std::unexpected("Failed to fetch " + name + ": " + transfer.error);
        case Outcome::Stopped:
            if (sink.too_large()) {
                co_return std::unexpected("Failed to parse " + name + ": body larger than 16 MiB");
            }
            co_return std::unexpected(name + " returned HTTP " +
                                      status_display(transfer.head ? transfer.head->status : 0) +
                                      retry_after_note(transfer.head));
        case Outcome::BodyBroken:
            co_return std::unexpected("Failed to parse " + name + ": " + transfer.error);
        case Outcome::Complete:
            break;
    }
    co_return sink.take_body();
}

}  // namespace vdk
