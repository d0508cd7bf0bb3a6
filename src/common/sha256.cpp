/*
 * Turns bytes, text and files into lowercase hexadecimal SHA-256 digests. One OpenSSL context is
 * set up on construction, fed in order and finished once; the file functions stream into that same
 * class, so memory use does not grow with the file. OpenSSL failures throw Fatal, while open and
 * read failures are returned as the system's text.
 */
#include "common/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/fatal.hpp"
#include "common/read_all.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
        throw Fatal("Cannot initialise SHA-256");
    }
}

void Sha256::update(std::span<const unsigned char> bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw Fatal("SHA-256 update failed");
}

std::string Sha256::finish_hex() {
    // Sized for the largest digest OpenSSL offers; `length` comes back as 32 for SHA-256, which
    // gives 64 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) throw Fatal("SHA-256 final failed");
    return to_hex({digest, length});
}

std::string to_hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first, so 0xA7 gives "a7" and 0x05 keeps its zero as "05".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    return sha256_of_fd(fd.get());
}

// Hashing starts at the descriptor's current position and leaves it at the end; closing it stays
// with the caller.
std::expected<std::string, std::string> sha256_of_fd(int fd) {
    Sha256 hash;
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const auto got = read_some(fd, buffer.data(), buffer.size());
        if (!got) return std::unexpected(os_error_text(got.error()));
        if (*got == 0) break;
        // A read may fill only part of the buffer, so just the `*got` new bytes are hashed; the
        // rest may be left from an earlier round.
        hash.update(buffer.data(), *got);
    }
    return hash.finish_hex();
}

std::string sha256_of_text(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finish_hex();
}

bool is_lower_hex(std::string_view text, std::size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_sha256_text(std::string_view text) { return is_lower_hex(text, 64); }

}  // namespace vdk
