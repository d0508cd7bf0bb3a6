#pragma once
// The launcher's transfer settings: connect and request time limits, redirects, protocols, TLS
// roots and proxies.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "downloader/http_client.hpp"

namespace vdk {

// The embedded public roots, plus the settings' extra root when there is one.
std::string trusted_roots_pem(const HttpSettings& settings);

// `system_roots`: the system's certificate store is trusted beside
// `trusted_roots` (a launcher that verifies release signatures).
// Error: "Cannot apply HTTP setting <option>: <libcurl's reason>" for the
// first one libcurl refused (or the one `refused` names, for tests); the
// handle is then half-configured and must not be used.
std::expected<void, std::string> apply_launcher_settings(CURL* curl, const std::string& trusted_roots,
                                                         bool system_roots, std::string_view refused = {});

// A whole-request limit, or none (zero): downloads are bounded by the stall
// limit alone, so one that keeps moving is never cut.
bool apply_request_time_limit(CURL* curl, std::chrono::milliseconds limit);

}  // namespace vdk
