#pragma once
// Where a request's proxy comes from: the proxy variables when any is set,
// otherwise the desktop's proxy settings (GNOME, KDE, a PAC file), asked of
// libproxy once per request.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vdk {

// What the environment says about proxies, read on the flow's thread (the
// environment is not read on the pool).
struct ProxyEnvironment {
    // One of http_proxy, https_proxy, all_proxy (either case) is set: libcurl
    // reads them itself, with NO_PROXY, and the desktop is not asked.
    bool names_proxy = false;
    // The proxy libcurl would miss: an upper-case HTTP_PROXY for an http
    // address when no lower-case http_proxy is set.
    std::optional<std::string> upper_case_http;
    // The variable that names this url's proxy, as libcurl picks it (before
    // NO_PROXY), for the log: its name; empty when none does.
    std::string variable;
    std::string value;
    bool no_proxy_set = false;
};
ProxyEnvironment read_proxy_environment(std::string_view url);

// `proxy` without its user and password, for the log: "http://proxy:3128".
std::string proxy_for_display(const std::string& proxy);

// Where a request goes, for the log line "Proxy for <url>: <this>":
// "<proxy> (from <where>)", never with credentials. Nothing when libcurl goes
// direct because the environment names no proxy for the url.
std::optional<std::string> environment_proxy_text(const ProxyEnvironment& environment);
std::string desktop_proxy_text(const std::string& proxy);

// The desktop's settings, through libproxy. The factory is made on first use
// (it loads libproxy's plugins, which may start a helper that watches the
// settings) and lives as long as this object.
class DesktopProxies {
public:
    DesktopProxies();
    ~DesktopProxies();
    DesktopProxies(const DesktopProxies&) = delete;
    DesktopProxies& operator=(const DesktopProxies&) = delete;

    // The first proxy libproxy names for `url` that libcurl can speak to, or
    // "" for a direct connection (libproxy's answer, or its failure).
    // Blocking: libproxy may read a PAC file.
    std::string proxy_for(const std::string& url);

private:
    struct Factory;
    std::unique_ptr<Factory> factory_;
};

}  // namespace vdk
