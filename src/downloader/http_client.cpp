#include "downloader/http_client.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "common/blocking.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "downloader/curl_handles.hpp"
#include "downloader/curl_settings.hpp"
#include "downloader/proxy_choice.hpp"
#include "downloader/refusal_text.hpp"
#include "downloader/response_head.hpp"
#include "downloader/stall_watch.hpp"
#include "downloader/system_trust.hpp"

namespace vdk {

namespace {

// One transfer's view of the response, shared by libcurl's callbacks.
struct Transfer {
    Transfer(CURL* handle, ResponseSink& target, StallLimit limit)
        : curl(handle), sink(target), watch(limit, StallWatch::Clock::now()) {}

    CURL* curl;
    ResponseSink& sink;
    // Head and body bytes alike count as movement.
    StallWatch watch;
    bool stalled = false;
    std::optional<ResponseHead> delivered;
    bool head_accepted = false;
    bool stopped = false;
    // An exception may not cross libcurl's C frames; it is carried past them.
    std::exception_ptr failure;

    // Hands the final head to the sink once; false when the sink refused it.
    bool deliver_head() {
        if (!delivered) {
            delivered = read_response_head(curl);
            head_accepted = guarded([&] { return sink.on_head(*delivered); });
        }
        return head_accepted;
    }

    bool deliver_body(std::span<const char> bytes) {
        return guarded([&] { return sink.on_body(bytes); });
    }

    template <class F>
    bool guarded(F call) {
        bool accepted = false;
        try {
            accepted = call();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!accepted) stopped = true;
        return accepted;
    }
};

// Returning less than `length` makes libcurl end the transfer.
std::size_t on_header(char* data, std::size_t, std::size_t length, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.watch.moved(length, StallWatch::Clock::now());
    // Trailers after the body come through here too; the head went out before.
    if (transfer.delivered || !ends_a_head({data, length})) return length;
    if (!head_is_final(transfer.curl)) return length;
    return transfer.deliver_head() ? length : 0;
}

std::size_t on_body(char* data, std::size_t, std::size_t length, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.watch.moved(length, StallWatch::Clock::now());
    // libcurl passes no body of a response it follows, so this is the final one.
    if (!transfer.deliver_head()) return 0;
    return transfer.deliver_body({data, length}) ? length : 0;
}

// libcurl calls this about once a second even while nothing arrives, which
// is what lets a silent connection be noticed; non-zero aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.stalled = transfer.watch.stalled(StallWatch::Clock::now());
    return transfer.stalled ? 1 : 0;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace

struct HttpClient::Handle {
    // One easy handle for every request: it keeps the connection cache, so
    // connections outlive each transfer, and holds the settings.
    EasyHandle curl;
    // Why the handle may not be used; empty when every setting applied.
    std::string unusable;
    StallLimit stall;
    std::chrono::milliseconds document_limit{0};
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool system_roots = false;
    // Asked only while no proxy variable is set.
    DesktopProxies desktop;
    // The last proxy line logged: a run's requests mostly share one proxy.
    std::string proxy_logged;
    UntrustedCertificate untrusted;

    // The proxy to set over libcurl's own reading of the environment; the
    // desktop's choice, "" (direct) included, when the environment names none.
    std::optional<std::string> proxy_for(const std::string& url, const ProxyEnvironment& environment) {
        std::optional<std::string> proxy = environment.upper_case_http;
        std::optional<std::string> text = environment_proxy_text(environment);
        if (!environment.names_proxy) {
            proxy = desktop.proxy_for(url);
            text = desktop_proxy_text(*proxy);
        }
        if (text && *text != proxy_logged) {
            log::get(log::MAIN).info("Proxy for {}: {}", url, *text);
            proxy_logged = *text;
        }
        return proxy;
    }

    TransferResult perform(const std::string& url, const ProxyEnvironment& environment,
                           const RequestOptions& options, ResponseSink& sink) {
        CURL* easy = curl.get();
        const std::optional<std::string> proxy = proxy_for(url, environment);
        Transfer transfer(easy, sink, stall);
        untrusted = {};
        // libcurl's own text names the host or the TLS failure; its code alone would not.
        error_buffer[0] = '\0';
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // The handle is reused; a GET must not inherit an earlier method.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        // Set on every request: the environment's proxy is read per request.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
        // Head lines and body bytes reach the sink through these, never a FILE.
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        // The progress callback is off by default; the stall watch needs it.
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        apply_request_time_limit(easy, options.whole_request_limit ? document_limit : std::chrono::milliseconds(0));
        // A plain range header, not libcurl's resume: libcurl would refuse a
        // 200 answer itself, and that answer is the caller's to judge.
        const std::string range = options.range ? options.range->text() : std::string();
        curl_easy_setopt(easy, CURLOPT_RANGE, options.range ? range.c_str() : nullptr);
        HeaderList headers;
        if (options.range && !options.if_range.empty()) {
            headers.reset(curl_slist_append(nullptr, ("If-Range: " + options.if_range).c_str()));
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

        // An aborted transfer (stall, refusal) leaves its connection closed,
        // not back in the cache.
        const CURLcode code = curl_easy_perform(easy);
        // A final head held back (a proxy's last 407) whose body was empty.
        if (code == CURLE_OK && !transfer.delivered && proxy_refused_login(easy)) transfer.deliver_head();

        // The transfer object and the header list die here; libcurl must not
        // keep pointers to them, nor send this request's range again.
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
        if (auto warning = refusal_warning(easy, code, untrusted, system_roots)) {
            log::get(log::MAIN).warn("{}", *warning);
        }
        return outcome(code, transfer);
    }

    TransferResult outcome(CURLcode code, Transfer& transfer) {
        using Outcome = TransferResult::Outcome;
        if (transfer.failure) std::rethrow_exception(transfer.failure);
        TransferResult result;
        result.head = transfer.delivered;

        if (transfer.stopped) {
            result.outcome = Outcome::Stopped;
        } else if (!transfer.delivered) {
            result.outcome = Outcome::NoResponse;
            result.error = error_text(code == CURLE_OK ? CURLE_GOT_NOTHING : code, transfer);
        } else if (code != CURLE_OK) {
            result.outcome = Outcome::BodyBroken;
            result.error = error_text(code, transfer);
        }
        return result;
    }

    std::string error_text(CURLcode code, const Transfer& transfer) const {
        if (transfer.stalled) return transfer.watch.description();
        return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    }
};

HttpClient::HttpClient(asio::thread_pool& pool, HttpSettings settings)
    : pool_(pool), handle_(std::make_unique<Handle>()) {
    // libcurl's global set-up is not thread-safe and must precede any handle.
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    handle_->curl.reset(curl_easy_init());
    if (!handle_->curl) throw Fatal("Cannot create HTTP client");
    CURL* curl = handle_->curl.get();

    if (!apply_process_hygiene(curl) || !record_untrusted_certificates(curl, handle_->untrusted)) {
        throw Fatal("Cannot create HTTP client");
    }
    handle_->stall = settings.stall;
    handle_->document_limit = settings.document_limit;
    handle_->system_roots = settings.system_roots;
    // libcurl's defaults would follow any protocol, any TLS version and the
    // system's roots: a client that cannot have its own settings sends nothing.
    auto applied =
        apply_launcher_settings(curl, trusted_roots_pem(settings), settings.system_roots, settings.test_refused_setting);
    if (!applied) handle_->unusable = "HTTP client not usable: " + applied.error();
}

HttpClient::~HttpClient() = default;

asio::awaitable<TransferResult> HttpClient::get(std::string url, ResponseSink& sink) {
    return get(std::move(url), sink, RequestOptions{});
}

asio::awaitable<TransferResult> HttpClient::get(std::string url, ResponseSink& sink, RequestOptions options) {
    if (!handle_->unusable.empty()) {
        TransferResult refused;
        refused.outcome = TransferResult::Outcome::NoResponse;
        refused.error = handle_->unusable;
        co_return refused;
    }
    // The environment is read here, on the flow's thread, not on the pool.
    const ProxyEnvironment environment = read_proxy_environment(url);
    Handle& handle = *handle_;
    // The job only borrows from this frame, which outlives it; a named job
    // also keeps GCC 12 from destroying a temporary lambda twice.
    auto job = [&handle, &sink, &url, &environment, &options] {
        return handle.perform(url, environment, options, sink);
    };
    auto result = co_await run_blocking(pool_, std::move(job));
    if (!result) {
        TransferResult failed;
        failed.outcome = TransferResult::Outcome::NoResponse;
        failed.error = result.error();
        co_return failed;
    }
    co_return std::move(*result);
}

}  // namespace vdk
