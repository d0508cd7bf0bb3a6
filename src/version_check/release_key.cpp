#include "version_check/release_key.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/sha256.hpp"

namespace vdk {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

void EvpPkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool is_ed25519(const evp_pkey_st* key) { return key != nullptr && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519; }

std::expected<std::string, std::string> release_key_id(evp_pkey_st* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) return std::unexpected("Cannot encode public key: " + openssl_error_text());
    Sha256 hash;
    hash.update(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return hash.finish_hex();
}

std::expected<ReleaseKey, std::string> ReleaseKey::from_pem(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::unexpected("Cannot read public key: " + openssl_error_text());
    EvpPkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return std::unexpected("Cannot read public key: " + openssl_error_text());
    if (!is_ed25519(key.get())) return std::unexpected(std::string("Cannot read public key: not an Ed25519 key"));
    auto id = release_key_id(key.get());
    if (!id) return std::unexpected(id.error());
    return ReleaseKey(std::move(key), std::move(*id));
}

bool ReleaseKey::verifies(std::string_view message, std::span<const unsigned char> signature) const {
    if (signature.size() != ED25519_SIGNATURE_SIZE) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally: no digest is named.
    const bool verified =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    ERR_clear_error();
    return verified;
}

}  // namespace vdk
