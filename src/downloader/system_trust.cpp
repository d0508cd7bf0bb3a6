#include "downloader/system_trust.hpp"

#include <cstdlib>
#include <memory>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/openssl_handles.hpp"
#include "common/read_file.hpp"

namespace vdk {

namespace {

std::string environment_or(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// Where an SSL_CTX keeps the note its handshakes write to. Taken once; the
// index itself never changes after.
int note_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string name_text(const X509_NAME* name) {
    BioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return "an unreadable name";
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// OpenSSL's verdict on each certificate of the chain passes through here
// unchanged; the first one refused is noted.
int note_refusal(int verified, X509_STORE_CTX* store) {
    if (verified != 0) return verified;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (ssl == nullptr || certificate == nullptr) return verified;
    auto* note = static_cast<UntrustedCertificate*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), note_index()));
    if (note != nullptr && note->issuer.empty()) note->issuer = name_text(X509_get_issuer_name(certificate));
    return verified;
}

// libcurl calls this for each new TLS context, after its own settings.
CURLcode on_tls_context(CURL*, void* context, void* note) {
    auto* ssl_context = static_cast<SSL_CTX*>(context);
    if (SSL_CTX_set_ex_data(ssl_context, note_index(), note) != 1) return CURLE_OK;
    SSL_CTX_set_verify(ssl_context, SSL_CTX_get_verify_mode(ssl_context), &note_refusal);
    return CURLE_OK;
}

}  // namespace

SystemStore system_store() {
    return {environment_or(X509_get_default_cert_file_env(), X509_get_default_cert_file()),
            environment_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())};
}

std::string system_store_pem() {
    // A system bundle holds a few hundred roots; a file far larger is no bundle.
    constexpr std::size_t STORE_LIMIT = 16 << 20;
    return read_regular_file(system_store().file, STORE_LIMIT).value_or(std::string());
}

bool record_untrusted_certificates(CURL* curl, UntrustedCertificate& note) {
    return curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &note) == CURLE_OK;
}

}  // namespace vdk
