/*
 * Wraps OpenSSL's block encoder and decoder, with strict checks around decoding that end by
 * encoding the result again.
 */
#include "common/base64.hpp"

#include <openssl/evp.h>

#include <cstring>

namespace vdk {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
    // Four characters per started group of three bytes, plus one for the terminating NUL OpenSSL
    // writes: 1 byte needs 5, and the resize leaves 4.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    // Padding is left out of this check, so an equals sign anywhere earlier is refused.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (ALPHABET.find(text[i]) == std::string_view::npos) return std::nullopt;
    }
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) return std::nullopt;
    // OpenSSL counts padding as zero bytes: "QQ==" decodes to 3, and dropping 2 leaves 1.
    bytes.resize(bytes.size() - padding);
    // Canonical form only: encoding the result must give the text back.
    if (base64_encode(bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace vdk
