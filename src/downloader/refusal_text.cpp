#include "downloader/refusal_text.hpp"

#include <array>
#include <utility>

#include "downloader/response_head.hpp"

namespace vdk {

namespace {

// Strongest first, as libcurl picks among them.
constexpr std::array<std::pair<unsigned long, const char*>, 4> METHODS = {{
    {CURLAUTH_NEGOTIATE, "Negotiate"},
    {CURLAUTH_NTLM, "NTLM"},
    {CURLAUTH_DIGEST, "Digest"},
    {CURLAUTH_BASIC, "Basic"},
}};

std::string offered_methods(long offered) {
    std::string names;
    for (const auto& [bit, name] : METHODS) {
        if ((static_cast<unsigned long>(offered) & bit) == 0) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names.empty() ? std::string("no method the launcher knows") : names;
}

long info_long(CURL* curl, CURLINFO info) {
    long value = 0;
    return curl_easy_getinfo(curl, info, &value) == CURLE_OK ? value : 0;
}

}  // namespace

std::string proxy_login_refusal(long offered) {
    std::string text = "Proxy refused the login (HTTP 407; it offers " + offered_methods(offered) + ")";
    if ((static_cast<unsigned long>(offered) & CURLAUTH_NEGOTIATE) != 0) {
        text += ": a Kerberos ticket (kinit) or a user and password in the proxy address would help";
    } else {
        text += ": a user and password in the proxy address (http://user:password@host:port) would help";
    }
    return text;
}

std::string certificate_refusal(const std::string& url, const std::string& issuer, bool system_roots) {
    std::string text = "TLS certificate of " + url + " not trusted (issued by " +
                       (issuer.empty() ? std::string("an unknown issuer") : issuer) + ")";
    if (system_roots) {
        text += ": neither the built-in roots nor the system's certificate store (SSL_CERT_FILE, SSL_CERT_DIR) "
                "vouch for it; adding the issuing CA there would help";
    } else {
        text += ": company CAs are trusted only by builds that verify signatures";
    }
    return text;
}

std::optional<std::string> refusal_warning(CURL* curl, CURLcode code, const UntrustedCertificate& note,
                                           bool system_roots) {
    // Through a tunnel the 407 answers the CONNECT; for plain http it is the response.
    if (info_long(curl, CURLINFO_HTTP_CONNECTCODE) == PROXY_AUTHENTICATION_REQUIRED || proxy_refused_login(curl)) {
        return proxy_login_refusal(info_long(curl, CURLINFO_PROXYAUTH_AVAIL));
    }
    if (code == CURLE_PEER_FAILED_VERIFICATION || !note.issuer.empty()) {
        char* url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        return certificate_refusal(url != nullptr ? url : "the server", note.issuer, system_roots);
    }
    return std::nullopt;
}

}  // namespace vdk
