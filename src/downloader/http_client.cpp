#include "downloader/http_client.hpp"

#include <exception>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "common/blocking.hpp"
#include "common/fatal.hpp"
#include "downloader/curl_handles.hpp"
#include "downloader/curl_settings.hpp"
#include "downloader/response_head_parser.hpp"
#include "downloader/stall_watch.hpp"

namespace vdk {

namespace {

// One transfer's view of the response, shared by libcurl's callbacks.
struct Transfer {
    Transfer(ResponseSink& target, StallLimit limit)
        : sink(target), watch(limit, StallWatch::Clock::now()) {}

    ResponseSink& sink;
    ResponseHeadParser heads;
    // Head and body bytes alike count as movement.
    StallWatch watch;
    bool stalled = false;
    std::optional<ResponseHead> delivered;
    bool head_accepted = false;
    bool stopped = false;
    // An exception may not cross libcurl's C frames; it is carried past them.
    std::exception_ptr failure;

    // Hands the final head to the sink once; false when the sink refused it.
    bool deliver_head(const ResponseHead& head) {
        if (!delivered) {
            delivered = head;
            head_accepted = guarded([&] { return sink.on_head(head); });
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

std::size_t on_header(char* data, std::size_t, std::size_t length, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.watch.moved(length, StallWatch::Clock::now());
    if (!transfer.delivered) transfer.heads.feed_line(std::string_view(data, length));
    return length;
}

std::size_t on_body(char* data, std::size_t, std::size_t length, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.watch.moved(length, StallWatch::Clock::now());
    if (!transfer.delivered) {
        // libcurl delivers no body of a response it follows, so the last
        // complete head is the final one.
        ResponseHead head = transfer.heads.last_head().value_or(ResponseHead{});
        if (!transfer.deliver_head(head)) return 0;
    }
    return transfer.deliver_body({data, length}) ? length : 0;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace

struct HttpClient::Handle {
    // The multi handle holds the connection cache, so connections outlive
    // each transfer; the easy handle holds the settings.
    MultiHandle multi;
    EasyHandle curl;
    bool launcher_settings = false;
    // The defaults client has no time limits, the stall limit included.
    StallLimit stall{0, std::chrono::milliseconds(0)};
    char error_buffer[CURL_ERROR_SIZE] = {};

    TransferResult perform(const std::string& url, const std::optional<std::string>& proxy,
                           const RequestOptions& options, ResponseSink& sink) {
        Transfer transfer(sink, stall);
        CURL* easy = curl.get();
        error_buffer[0] = '\0';
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        if (launcher_settings) apply_request_time_limit(easy, options.whole_request_limit);
        // A plain range header, not libcurl's resume: libcurl would refuse a
        // 200 answer itself, and that answer is the caller's to judge.
        const std::string range = options.range ? options.range->text() : std::string();
        curl_easy_setopt(easy, CURLOPT_RANGE, options.range ? range.c_str() : nullptr);
        HeaderList headers;
        if (options.range && !options.if_range.empty()) {
            headers.reset(curl_slist_append(nullptr, ("If-Range: " + options.if_range).c_str()));
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

        const CURLcode code = run_to_completion(easy, transfer);

        // The transfer object and the header list die here; libcurl must not
        // keep pointers to them, nor send this request's range again.
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
        if (transfer.failure) std::rethrow_exception(transfer.failure);
        return outcome(code, transfer);
    }

    CURLcode run_to_completion(CURL* easy, Transfer& transfer) {
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
        int running = 1;
        CURLMcode driven = CURLM_OK;
        while (running > 0 && driven == CURLM_OK) {
            driven = curl_multi_perform(multi.get(), &running);
            if (running > 0 && transfer.watch.stalled(StallWatch::Clock::now())) {
                // Removing the handle below ends the transfer and drops its connection.
                transfer.stalled = true;
                curl_multi_remove_handle(multi.get(), easy);
                return CURLE_OPERATION_TIMEDOUT;
            }
            if (running > 0 && driven == CURLM_OK) driven = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        CURLcode code = driven == CURLM_OK ? CURLE_OK : CURLE_FAILED_INIT;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
        }
        curl_multi_remove_handle(multi.get(), easy);
        return code;
    }

    TransferResult outcome(CURLcode code, Transfer& transfer) {
        using Outcome = TransferResult::Outcome;
        TransferResult result;
        // After a failure, a redirect that was being followed is no final answer.
        const auto final_head = code == CURLE_OK ? transfer.heads.last_head() : transfer.heads.final_head();
        if (!transfer.delivered && final_head) transfer.deliver_head(*final_head);
        if (transfer.failure) std::rethrow_exception(transfer.failure);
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
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    handle_->multi = make_multi_handle();
    handle_->curl.reset(curl_easy_init());
    if (!handle_->multi || !handle_->curl) throw Fatal("Cannot create HTTP client");
    CURL* curl = handle_->curl.get();

    std::string roots = trusted_roots_pem(settings);
    handle_->launcher_settings = apply_process_hygiene(curl) && apply_launcher_settings(curl, roots) &&
                                 apply_request_time_limit(curl, true);
    if (handle_->launcher_settings) handle_->stall = settings.stall;
    if (!handle_->launcher_settings) {
        curl_easy_reset(curl);
        if (!apply_process_hygiene(curl)) throw Fatal("Cannot create HTTP client");
    }
}

HttpClient::~HttpClient() = default;

bool HttpClient::has_launcher_settings() const { return handle_->launcher_settings; }

asio::awaitable<TransferResult> HttpClient::get(std::string url, ResponseSink& sink) {
    return get(std::move(url), sink, RequestOptions{});
}

asio::awaitable<TransferResult> HttpClient::get(std::string url, ResponseSink& sink, RequestOptions options) {
    // The environment is read here, on the flow's thread, not on the pool.
    auto proxy = upper_case_http_proxy(url);
    Handle& handle = *handle_;
    // The job only borrows from this frame, which outlives it; a named job
    // also keeps GCC 12 from destroying a temporary lambda twice.
    auto job = [&handle, &sink, &url, &proxy, &options] { return handle.perform(url, proxy, options, sink); };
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
