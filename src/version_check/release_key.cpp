#include "version_check/release_key.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/openssl_handles.hpp"
#include "common/sha256.hpp"

namespace vdk {

void EvpPkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

bool is_ed25519(const evp_pkey_st* key) { return key != nullptr && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519; }

std::expected<std::string, std::string> release_key_id(evp_pkey_st* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    const OpensslBytes owned(der);
    if (length <= 0) return std::unexpected("Cannot encode public key: " + openssl_error_text());
    Sha256 hash;
    hash.update(der, static_cast<std::size_t>(length));
    return hash.finish_hex();
}

std::expected<ReleaseKey, std::string> ReleaseKey::from_pem(std::string_view pem) {
    BioHandle bio = memory_bio(pem);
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
    MdCtxHandle ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally: no digest is named.
    const bool verified =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    ERR_clear_error();
    return verified;
}

}  // namespace vdk
