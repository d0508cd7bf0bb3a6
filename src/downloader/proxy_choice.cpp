/*
 * Settles which proxy applies to a URL, from environment variables or from libproxy, and turns
 * that choice into log text. One case-insensitive prefix test serves both sides: it classifies the
 * requested URL and filters libproxy's answers down to schemes libcurl accepts. Both log texts
 * pass through the same display function, so user and password are removed in one place. The
 * libproxy factory is the only state kept between calls.
 */
#include "downloader/proxy_choice.hpp"

#include <array>
#include <cctype>
#include <cstdlib>

#include <curl/curl.h>
#include <proxy.h>

namespace vdk {

namespace {

// A variable set to an empty string counts as unset here.
bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

// Schemes of libproxy's answers that libcurl takes as a proxy address.
constexpr std::array<std::string_view, 5> CURL_PROXY_SCHEMES = {"http://", "https://", "socks4://", "socks4a://",
                                                                "socks5://"};
// The desktop's plain "socks" proxy is SOCKS 5, which libcurl names so.
constexpr std::string_view DESKTOP_SOCKS = "socks://";

bool curl_speaks(std::string_view proxy) {
    for (std::string_view scheme : CURL_PROXY_SCHEMES) {
        if (starts_with_scheme(proxy, scheme)) return true;
    }
    return false;
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

// `names_proxy` ignores the URL's scheme, while `variable` depends on it. With only https_proxy
// set and an http URL, `names_proxy` is true but `variable` stays empty.
ProxyEnvironment read_proxy_environment(std::string_view url) {
    ProxyEnvironment environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.names_proxy = environment.names_proxy || is_set(name);
    }
    environment.no_proxy_set = is_set("no_proxy") || is_set("NO_PROXY");
    const bool http = starts_with_scheme(url, "http://");
    // libcurl reads only the lower-case http_proxy (upper case is a CGI
    // hazard); the launcher is no CGI program, so HTTP_PROXY counts too.
    if (http && !is_set("http_proxy") && is_set("HTTP_PROXY")) {
        environment.upper_case_http = std::string(std::getenv("HTTP_PROXY"));
    }
    const auto scheme_variables = http ? std::array<const char*, 2>{"http_proxy", "HTTP_PROXY"}
                                       : std::array<const char*, 2>{"https_proxy", "HTTPS_PROXY"};
    // The first set name wins: the scheme's own variables come before the general ones, lower case
    // before upper.
    for (const char* name : {scheme_variables[0], scheme_variables[1], "all_proxy", "ALL_PROXY"}) {
        if (is_set(name)) {
            environment.variable = name;
            environment.value = std::getenv(name);
            break;
        }
    }
    return environment;
}

std::string proxy_for_display(const std::string& proxy) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url) return "(a proxy)";
    // A bare "host:port" is read as http://, as libcurl reads it.
    if (curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return "(a proxy that is not a valid address)";
    }
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "(a proxy)";
    // libcurl allocated the text, so curl_free must release it, on every path out.
    std::unique_ptr<char, TextFree> owned(text);
    std::string shown(text);
    // curl_url adds a "/" path the setting never had.
    if (shown.ends_with('/') && !proxy.ends_with('/')) shown.pop_back();
    return shown;
}

std::optional<std::string> environment_proxy_text(const ProxyEnvironment& environment) {
    if (environment.variable.empty()) return std::nullopt;
    return proxy_for_display(environment.value) + " (from " + environment.variable +
           (environment.no_proxy_set ? ", unless NO_PROXY exempts the host)" : ")");
}

std::string desktop_proxy_text(const std::string& proxy) {
    return (proxy.empty() ? std::string("none, direct") : proxy_for_display(proxy)) + " (from the desktop settings)";
}

struct DesktopProxies::Factory {
    pxProxyFactory* factory = nullptr;
    ~Factory() {
        if (factory != nullptr) px_proxy_factory_free(factory);
    }
};

// Defined here, where Factory is complete, as the unique_ptr needs to destroy it.
DesktopProxies::DesktopProxies() = default;
DesktopProxies::~DesktopProxies() = default;

// Takes no lock, so calls on one object must not overlap.
std::string DesktopProxies::proxy_for(const std::string& url) {
    if (!factory_) {
        factory_ = std::make_unique<Factory>();
        factory_->factory = px_proxy_factory_new();
    }
    // A failed creation is remembered, not retried: `factory_` is then set but holds null, and
    // each later call answers "" too.
    if (factory_->factory == nullptr) return {};
    char** proxies = px_proxy_factory_get_proxies(factory_->factory, url.c_str());
    if (proxies == nullptr) return {};
    std::string chosen;
    // The list is in libproxy's order of preference, "direct://" among them.
    for (char** entry = proxies; *entry != nullptr; ++entry) {
        const std::string_view proxy(*entry);
        if (proxy == "direct://") break;
        if (starts_with_scheme(proxy, DESKTOP_SOCKS)) {
            chosen = "socks5://" + std::string(proxy.substr(DESKTOP_SOCKS.size()));
            break;
        }
        if (curl_speaks(proxy)) {
            chosen = proxy;
            break;
        }
    }
    // `chosen` owns its text, so it survives the freeing of the list that `proxy` pointed into.
    px_proxy_factory_free_proxies(proxies);
    return chosen;
}

}  // namespace vdk
