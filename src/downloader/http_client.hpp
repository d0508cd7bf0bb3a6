#pragma once
// The launcher's one HTTP client: a reusable libcurl handle (so connections
// are reused between requests) whose transfers run on the blocking pool and
// are awaited by the flow. Transfers are strictly one after another.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace vdk {

// A transfer that moves fewer than `bytes` within `window` is given up,
// however long it has run before: a slow link is waited for, a dead one is not.
struct StallLimit {
    std::uint64_t bytes = 1024;
    std::chrono::milliseconds window = std::chrono::seconds(30);
};

struct HttpSettings {
    HttpSettings() = default;
    explicit HttpSettings(std::string extra_root) : test_extra_ca_pem(std::move(extra_root)) {}

    // Tests only: one more trusted root (PEM). Empty in production.
    std::string test_extra_ca_pem;
    // The system's certificate store (a company's CA, say) is trusted beside
    // the built-in roots: only for a launcher that verifies release
    // signatures, whose installs a TLS-inspecting proxy cannot alter.
    bool system_roots = false;
    // Tests shorten the window so a stall need not cost them half a minute.
    StallLimit stall;
    // How long a request with the whole-request limit (a document: a
    // manifest, a signature, an index) may take from connecting to its last
    // byte. A document trickled slowly enough never stalls; this ends it.
    std::chrono::milliseconds document_limit = std::chrono::seconds(60);
    // Tests only: one setting (by its libcurl name, "CURLOPT_MAXREDIRS")
    // taken as refused, as by a libcurl that lacks it. Empty in production.
    std::string test_refused_setting;
};

// "bytes first-last/total" of a partial answer; no total when it reads "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const ContentRange&) const = default;
};

// The head of the final response (after redirects).
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // only an exact announced length
    std::optional<ContentRange> content_range;
    std::string etag;           // as sent, quotes and any "W/" included; empty when none
    std::string last_modified;  // empty when none
    std::string retry_after;    // as sent; empty when none
    std::string cache_control;  // as sent; empty when none (read by the publisher's check)
};

// One byte range to ask for: first-last, first to the end, or the last
// `suffix` bytes of the file (when the caller does not know its size yet).
struct ByteRange {
    static ByteRange from(std::uint64_t first) { return {first, std::nullopt, 0}; }
    static ByteRange span(std::uint64_t first, std::uint64_t last) { return {first, last, 0}; }
    static ByteRange last_bytes(std::uint64_t count) { return {0, std::nullopt, count}; }

    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
    std::uint64_t suffix = 0;  // set: the range is "-suffix"

    // The range as a Range header spells it after "bytes=".
    std::string text() const {
        if (suffix != 0) return std::string("-").append(std::to_string(suffix));
        return std::to_string(first) + "-" + (last ? std::to_string(*last) : std::string());
    }
};

struct RequestOptions {
    // The whole-request limit (HttpSettings::document_limit) suits small
    // documents; a download is cut only by the stall limit, so a slow link
    // still finishes.
    bool whole_request_limit = true;
    // Asks for part of the file; with `if_range`, sent as If-Range, so a
    // changed file comes back whole instead of as a mismatched part.
    std::optional<ByteRange> range;
    std::string if_range;
};

// Receives one response, on a pool thread. Returning false stops the transfer;
// the sink keeps its own reason.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // Called once, before the first body byte, or at the end when there is none.
    virtual bool on_head(const ResponseHead& head) = 0;
    virtual bool on_body(std::span<const char> bytes) = 0;
};

struct TransferResult {
    enum class Outcome {
        Complete,     // the whole body was handed to the sink
        NoResponse,   // no final response head arrived
        Stopped,      // the sink refused the head or a body chunk
        BodyBroken,   // the final head arrived, the body did not complete
    };
    Outcome outcome = Outcome::Complete;
    std::optional<ResponseHead> head;  // the final head, when one arrived
    std::string error;                 // the client's text for NoResponse and BodyBroken
};

class HttpClient {
public:
    explicit HttpClient(asio::thread_pool& pool, HttpSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The blocking pool the transfers run on, for the file work around them.
    asio::thread_pool& pool() const { return pool_; }

    // GET `url`, streaming the response into `sink`. `sink` must outlive the
    // transfer and be usable from another thread. A client whose settings
    // (http and https only, TLS 1.2 or later, the embedded roots, the
    // redirect limit) could not all be applied sends nothing: every request
    // ends without a response, the error naming the setting.
    asio::awaitable<TransferResult> get(std::string url, ResponseSink& sink, RequestOptions options);
    // The same with the default options. (Not a default argument: GCC 12
    // destroys a coroutine's defaulted temporary twice.)
    asio::awaitable<TransferResult> get(std::string url, ResponseSink& sink);

    // Told when a download waits before asking again (a text for the status
    // line, "Server busy, retrying in 2 s...") and when that wait is over
    // (nothing). Unset, waits go unannounced.
    using WaitNotice = std::function<void(const std::optional<std::string>&)>;
    void set_wait_notice(WaitNotice notice) { wait_notice_ = std::move(notice); }
    void announce_wait(const std::optional<std::string>& text) const {
        if (wait_notice_) wait_notice_(text);
    }

private:
    struct Handle;
    asio::thread_pool& pool_;
    std::unique_ptr<Handle> handle_;
    WaitNotice wait_notice_;
};

}  // namespace vdk
