#include "downloader/http_client.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <set>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "common/blocking.hpp"
#include "common/fatal.hpp"
#include "downloader/response_head_parser.hpp"
#include "embedded/ca_bundle.hpp"

namespace vdk {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 10;
constexpr long REQUEST_TIMEOUT_SECONDS = 600;
constexpr long MAX_REDIRECTS = 10;
// Larger reads mean fewer, bigger chunks on fast links; memory stays bounded.
constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// The process's descriptors, without the one used to list them.
std::set<int> open_descriptors() {
    std::set<int> descriptors;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir("/proc/self/fd"), &::closedir);
    if (!listing) return descriptors;
    const int own = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        int fd = -1;
        auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (failure == std::errc() && end == name.data() + name.size() && fd != own) descriptors.insert(fd);
    }
    return descriptors;
}

// libcurl's multi handle opens a socket pair (its wake-up channel) without
// close-on-exec and offers no option for it; it is made close-on-exec here,
// right after it came into being. Marking a descriptor that another thread
// opened meanwhile is harmless: every descriptor of the launcher is
// close-on-exec anyway.
MultiHandle make_multi_handle() {
    const std::set<int> before = open_descriptors();
    MultiHandle multi(curl_multi_init());
    for (int fd : open_descriptors()) {
        if (fd <= STDERR_FILENO || before.contains(fd)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return multi;
}

// libcurl opens its sockets without close-on-exec; neither a re-exec nor the
// started application may inherit them.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool set(CURL* curl, CURLoption option, long value) { return curl_easy_setopt(curl, option, value) == CURLE_OK; }
bool set(CURL* curl, CURLoption option, const char* value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
}
bool set_blob(CURL* curl, CURLoption option, std::string& bytes) {
    curl_blob blob{bytes.data(), bytes.size(), CURL_BLOB_COPY};
    return curl_easy_setopt(curl, option, &blob) == CURLE_OK;
}

// What every client needs whatever its settings: the launcher is multi-threaded
// (no signals) and starts other programs (no inherited sockets).
bool apply_process_hygiene(CURL* curl) {
    return set(curl, CURLOPT_NOSIGNAL, 1L) &&
           curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket) == CURLE_OK;
}

bool apply_launcher_settings(CURL* curl, std::string& trusted_roots) {
    return set(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS) &&
           set(curl, CURLOPT_TIMEOUT, REQUEST_TIMEOUT_SECONDS) &&
           set(curl, CURLOPT_FOLLOWLOCATION, 1L) && set(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS) &&
           set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
           set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
           // Bytes are hashed exactly as served: nothing asks for or undoes compression.
           set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
           set(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) &&
           set(curl, CURLOPT_UNRESTRICTED_AUTH, 0L) &&
           // Only the embedded roots: with a blob alone libcurl would still
           // consult the system's certificate folder.
           set_blob(curl, CURLOPT_CAINFO_BLOB, trusted_roots) && set(curl, CURLOPT_CAPATH, nullptr) &&
           set_blob(curl, CURLOPT_PROXY_CAINFO_BLOB, trusted_roots) &&
           set(curl, CURLOPT_PROXY_CAPATH, nullptr) && set(curl, CURLOPT_SSL_VERIFYPEER, 1L) &&
           set(curl, CURLOPT_SSL_VERIFYHOST, 2L) && set(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) &&
           set(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) &&
           set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
           set(curl, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
           // A proxy's CONNECT answer is not the server's response.
           set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
           set(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
}

std::string trusted_roots_pem(const HttpSettings& settings) {
    auto bundle = embedded::ca_bundle();
    std::string pem(reinterpret_cast<const char*>(bundle.data()), bundle.size());
    if (!settings.extra_ca_pem.empty()) {
        pem += '\n';
        pem += settings.extra_ca_pem;
    }
    return pem;
}

bool starts_with_http_scheme(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

// libcurl reads only the lower-case http_proxy (upper case is a CGI hazard);
// the launcher is no CGI program, so HTTP_PROXY counts too.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
    if (!starts_with_http_scheme(url)) return std::nullopt;
    const char* lower = std::getenv("http_proxy");
    if (lower != nullptr && *lower != '\0') return std::nullopt;
    const char* upper = std::getenv("HTTP_PROXY");
    if (upper == nullptr || *upper == '\0') return std::nullopt;
    return std::string(upper);
}

// One transfer's view of the response, shared by libcurl's callbacks.
struct Transfer {
    explicit Transfer(ResponseSink& target) : sink(target) {}

    ResponseSink& sink;
    ResponseHeadParser heads;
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
    if (!transfer.delivered) transfer.heads.feed_line(std::string_view(data, length));
    return length;
}

std::size_t on_body(char* data, std::size_t, std::size_t length, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.delivered) {
        // libcurl delivers no body of a response it follows, so the last
        // complete head is the final one.
        ResponseHead head = transfer.heads.last_head().value_or(ResponseHead{});
        if (!transfer.deliver_head(head)) return 0;
    }
    return transfer.deliver_body({data, length}) ? length : 0;
}

}  // namespace

struct HttpClient::Handle {
    // The multi handle holds the connection cache, so connections outlive
    // each transfer; the easy handle holds the settings.
    MultiHandle multi;
    EasyHandle curl;
    bool launcher_settings = false;
    char error_buffer[CURL_ERROR_SIZE] = {};

    TransferResult perform(const std::string& url, const std::optional<std::string>& proxy,
                           ResponseSink& sink) {
        Transfer transfer(sink);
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

        const CURLcode code = run_to_completion(easy);

        // The transfer object dies here; libcurl must not keep pointers to it.
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
        if (transfer.failure) std::rethrow_exception(transfer.failure);
        return outcome(code, transfer);
    }

    CURLcode run_to_completion(CURL* easy) {
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
        int running = 1;
        CURLMcode driven = CURLM_OK;
        while (running > 0 && driven == CURLM_OK) {
            driven = curl_multi_perform(multi.get(), &running);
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
            result.error = error_text(code == CURLE_OK ? CURLE_GOT_NOTHING : code);
        } else if (code != CURLE_OK) {
            result.outcome = Outcome::BodyBroken;
            result.error = error_text(code);
        }
        return result;
    }

    std::string error_text(CURLcode code) const {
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
    handle_->launcher_settings = apply_process_hygiene(curl) && apply_launcher_settings(curl, roots);
    if (!handle_->launcher_settings) {
        curl_easy_reset(curl);
        if (!apply_process_hygiene(curl)) throw Fatal("Cannot create HTTP client");
    }
}

HttpClient::~HttpClient() = default;

bool HttpClient::has_launcher_settings() const { return handle_->launcher_settings; }

asio::awaitable<TransferResult> HttpClient::get(std::string url, ResponseSink& sink) {
    // The environment is read here, on the flow's thread, not on the pool.
    auto proxy = upper_case_http_proxy(url);
    Handle& handle = *handle_;
    // The job only borrows from this frame, which outlives it; a named job
    // also keeps GCC 12 from destroying a temporary lambda twice.
    auto job = [&handle, &sink, &url, &proxy] { return handle.perform(url, proxy, sink); };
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
