#pragma once
// SHA-256 fed incrementally (OpenSSL EVP, which uses the CPU's SHA
// instructions) and the digest text: 64 lowercase hexadecimal digits.
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vdk {

class Sha256 {
public:
    Sha256();
    void update(std::span<const unsigned char> bytes);
    void update(const void* data, std::size_t size);
    // Lowercase hexadecimal digest; the object is spent afterwards.
    std::string finish_hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

std::string to_hex(std::span<const unsigned char> bytes);

// Whether `text` is a digest in the form finish_hex() gives (64 lowercase
// hexadecimal digits), so a digest in any other form is refused where it is
// read rather than never matching later.
bool is_sha256_text(std::string_view text);
// Exactly `digits` lowercase hexadecimal digits.
bool is_lower_hex(std::string_view text, std::size_t digits);

// Digest of bytes held in memory.
std::string sha256_of_text(std::string_view bytes);

// Digest of a whole file, read in large blocks. Error: the OS cause text.
std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path);
// The same for what is left to read of an open file.
std::expected<std::string, std::string> sha256_of_fd(int fd);

}  // namespace vdk
