/*
 * Gives tests the hexadecimal SHA-256 of a string or of a whole file, turning a failed file digest
 * into an exception that carries its reason.
 */
#include "support/digest.hpp"

#include <stdexcept>

#include "common/sha256.hpp"

namespace vdk::test {

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish_hex();
}

std::string sha256_hex_of_file(const std::filesystem::path& file) {
    auto digest = sha256_of_file(file);
    if (!digest) throw std::runtime_error("cannot digest " + file.string() + ": " + digest.error());
    return *digest;
}

}  // namespace vdk::test
