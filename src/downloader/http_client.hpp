#pragma once
// The launcher's one HTTP client: a reusable libcurl handle (so connections
// are reused between requests) whose transfers run on the blocking pool and
// are awaited by the flow. Transfers are strictly one after another.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace vdk {

struct HttpSettings {
    // Tests only: one more trusted root (PEM). Empty in production.
    std::string extra_ca_pem;
};

// The head of the final response (after redirects).
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // only an exact announced length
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

    // False when the launcher's settings could not be applied and the client
    // runs with libcurl's defaults instead.
    bool has_launcher_settings() const;

    // The blocking pool the transfers run on, for the file work around them.
    asio::thread_pool& pool() const { return pool_; }

    // GET `url`, streaming the response into `sink`. `sink` must outlive the
    // transfer and be usable from another thread.
    asio::awaitable<TransferResult> get(std::string url, ResponseSink& sink);

private:
    struct Handle;
    asio::thread_pool& pool_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace vdk
