#include "downloader/curl_settings.hpp"

#include <optional>

#include "downloader/system_trust.hpp"
#include "embedded/ca_bundle.hpp"

namespace vdk {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 10;
constexpr long MAX_REDIRECTS = 10;
// Larger reads mean fewer, bigger chunks on fast links; memory stays bounded.
constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;
// Every login a proxy may ask for, never a helper program's (NTLM_WB).
constexpr unsigned long PROXY_LOGINS = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;

// Applies options one after another and keeps the first refusal, by the
// option's name, so a client that cannot be configured says which setting
// it lacks. `refused` names one option to treat as refused (tests).
class OptionSetter {
public:
    OptionSetter(CURL* curl, std::string_view refused) : curl_(curl), refused_(refused) {}

    template <class Value>
    OptionSetter& set(CURLoption option, std::string_view name, Value value) {
        if (error_) return *this;
        const CURLcode code = name == refused_ ? CURLE_UNKNOWN_OPTION : curl_easy_setopt(curl_, option, value);
        if (code != CURLE_OK) {
            error_ = "Cannot apply HTTP setting " + std::string(name) + ": " + curl_easy_strerror(code);
        }
        return *this;
    }

    OptionSetter& set_blob(CURLoption option, std::string_view name, const std::string& bytes) {
        // libcurl copies the bytes (CURL_BLOB_COPY) and never writes to them.
        curl_blob blob{const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_COPY};
        return set(option, name, &blob);
    }

    std::expected<void, std::string> result() const {
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    CURL* curl_;
    std::string_view refused_;
    std::optional<std::string> error_;
};

// An option and its name, as the error names it.
#define VDK_OPTION(option) option, #option

}  // namespace

std::expected<void, std::string> apply_launcher_settings(CURL* curl, const std::string& trusted_roots,
                                                         bool system_roots, std::string_view refused) {
    OptionSetter setter(curl, refused);
    // The store's file is part of `trusted_roots` (libcurl reads no file
    // beside a blob); its folder is looked up by libcurl itself.
    const SystemStore store = system_roots ? system_store() : SystemStore{};
    const char* store_folder = system_roots ? store.folder.c_str() : nullptr;
    // A host that does not answer within 10 s is down for this run.
    setter.set(VDK_OPTION(CURLOPT_CONNECTTIMEOUT), CONNECT_TIMEOUT_SECONDS)
        // Servers and CDNs move files behind redirects; a loop must still end.
        .set(VDK_OPTION(CURLOPT_FOLLOWLOCATION), 1L)
        .set(VDK_OPTION(CURLOPT_MAXREDIRS), MAX_REDIRECTS)
        // Nothing but HTTP(S), not even through a redirect (file://, say).
        .set(VDK_OPTION(CURLOPT_PROTOCOLS_STR), "http,https")
        .set(VDK_OPTION(CURLOPT_REDIR_PROTOCOLS_STR), "http,https")
        // Bytes are hashed exactly as served: nothing asks for or undoes compression.
        .set(VDK_OPTION(CURLOPT_HTTP_CONTENT_DECODING), 0L)
        // The user's ~/.netrc credentials are not the launcher's to send.
        .set(VDK_OPTION(CURLOPT_NETRC), static_cast<long>(CURL_NETRC_IGNORED))
        // Credentials never follow a redirect to another host.
        .set(VDK_OPTION(CURLOPT_UNRESTRICTED_AUTH), 0L)
        // The embedded roots, and the system's store only where asked: with
        // a blob alone libcurl would still consult the system's folder. A
        // store folder that is missing leaves the roots of the blob.
        .set_blob(VDK_OPTION(CURLOPT_CAINFO_BLOB), trusted_roots)
        .set(VDK_OPTION(CURLOPT_CAPATH), store_folder)
        .set_blob(VDK_OPTION(CURLOPT_PROXY_CAINFO_BLOB), trusted_roots)
        .set(VDK_OPTION(CURLOPT_PROXY_CAPATH), store_folder)
        // A proxy's login by whichever method it offers, strongest first.
        // The empty user stands for none: the proxy address's own user and
        // password replace it, and without them Negotiate uses the user's
        // Kerberos ticket.
        .set(VDK_OPTION(CURLOPT_PROXYAUTH), PROXY_LOGINS)
        .set(VDK_OPTION(CURLOPT_PROXYUSERPWD), ":")
        // Verification stays on whatever a libcurl build defaults to, for proxies too.
        .set(VDK_OPTION(CURLOPT_SSL_VERIFYPEER), 1L)
        .set(VDK_OPTION(CURLOPT_SSL_VERIFYHOST), 2L)
        .set(VDK_OPTION(CURLOPT_PROXY_SSL_VERIFYPEER), 1L)
        .set(VDK_OPTION(CURLOPT_PROXY_SSL_VERIFYHOST), 2L)
        // Nothing older than TLS 1.2 is trusted with the launcher's downloads.
        .set(VDK_OPTION(CURLOPT_SSLVERSION), static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        .set(VDK_OPTION(CURLOPT_PROXY_SSLVERSION), static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        // A proxy's CONNECT answer is not the server's response.
        .set(VDK_OPTION(CURLOPT_SUPPRESS_CONNECT_HEADERS), 1L)
        .set(VDK_OPTION(CURLOPT_BUFFERSIZE), RECEIVE_BUFFER_BYTES);
    return setter.result();
}

#undef VDK_OPTION

bool apply_request_time_limit(CURL* curl, std::chrono::milliseconds limit) {
    return curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())) == CURLE_OK;
}

std::string trusted_roots_pem(const HttpSettings& settings) {
    auto bundle = embedded::ca_bundle();
    std::string pem(reinterpret_cast<const char*>(bundle.data()), bundle.size());
    for (const std::string& more : {settings.test_extra_ca_pem, settings.system_roots ? system_store_pem() : ""}) {
        if (more.empty()) continue;
        pem += '\n';
        pem += more;
    }
    return pem;
}

}  // namespace vdk
