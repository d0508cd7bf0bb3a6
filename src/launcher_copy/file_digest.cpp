/*
 * Passes on the digest sha256_of_file computes; on failure the cause is dropped.
 */
#include "self_update/file_digest.hpp"

#include "common/sha256.hpp"

namespace vdk {

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
    auto digest = sha256_of_file(path);
    if (!digest) return std::nullopt;
    return std::move(*digest);
}

}  // namespace vdk
