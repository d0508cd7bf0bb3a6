#pragma once
// The log's words for a refusal a user can do something about: a proxy that
// would not take the login, a certificate nothing the launcher trusts vouches
// for. The window's and standard error's texts stay as they are; these name
// the cause and the remedy for whoever reads the log.
#include <optional>
#include <string>

#include <curl/curl.h>

#include "downloader/system_trust.hpp"

namespace vdk {

// "Proxy refused the login (HTTP 407; it offers Negotiate, NTLM)" and what
// would help; `offered` is libcurl's CURLAUTH_* mask of the proxy's methods.
std::string proxy_login_refusal(long offered);

// "TLS certificate of <url> not trusted (issued by <issuer>)" and why: a
// launcher that trusts the system store (`system_roots`) names where to add
// a CA; one that does not says that only launchers verifying signatures
// trust company CAs.
std::string certificate_refusal(const std::string& url, const std::string& issuer, bool system_roots);

// The warning for the transfer `curl` just ended with `code`, if it was one
// of those refusals.
std::optional<std::string> refusal_warning(CURL* curl, CURLcode code, const UntrustedCertificate& note,
                                           bool system_roots);

}  // namespace vdk
