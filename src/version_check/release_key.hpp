#pragma once
// One Ed25519 release key through OpenSSL's EVP interface, and the key id
// signature files name it by: the SHA-256 of its DER SubjectPublicKeyInfo.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace vdk {

struct EvpPkeyFree {
    void operator()(evp_pkey_st* key) const;
};
using EvpPkey = std::unique_ptr<evp_pkey_st, EvpPkeyFree>;

inline constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;

bool is_ed25519(const evp_pkey_st* key);

// 64 lowercase hexadecimal digits. Works for private keys too (their public half).
std::expected<std::string, std::string> release_key_id(evp_pkey_st* key);

class ReleaseKey {
public:
    // An Ed25519 public key in PEM; anything else is refused with the reason.
    static std::expected<ReleaseKey, std::string> from_pem(std::string_view pem);

    const std::string& id() const { return id_; }
    // Whether `signature` is this key's Ed25519 signature over exactly `message`.
    bool verifies(std::string_view message, std::span<const unsigned char> signature) const;

private:
    ReleaseKey(EvpPkey key, std::string id) : key_(std::move(key)), id_(std::move(id)) {}
    EvpPkey key_;
    std::string id_;
};

}  // namespace vdk
