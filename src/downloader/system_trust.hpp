#pragma once
// The system's certificate store, trusted beside the built-in roots by a
// launcher that verifies release signatures (a TLS-inspecting proxy can read
// such a launcher's traffic but change nothing it installs), and what names
// a certificate that was not trusted.
#include <string>

#include <curl/curl.h>

namespace vdk {

// OpenSSL's default certificate file and folder, or SSL_CERT_FILE and
// SSL_CERT_DIR where set (read from the environment).
struct SystemStore {
    std::string file;
    std::string folder;
};
SystemStore system_store();

// The certificates of the store's file (PEM), or nothing when it cannot be read.
std::string system_store_pem();

// The first certificate a TLS handshake could not verify: who issued it.
struct UntrustedCertificate {
    std::string issuer;  // "CN=...,O=..."; empty when every certificate verified
};

// Records into `note` the issuer of the first certificate each handshake of
// `curl` fails to verify; `note` must outlive the handle's transfers.
// Verification itself is left exactly as it was.
bool record_untrusted_certificates(CURL* curl, UntrustedCertificate& note);

}  // namespace vdk
