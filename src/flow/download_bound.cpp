/*
 * Decides whether a manifest's size may serve as a limit.
 */
#include "flow/download_bound.hpp"

namespace vdk {

std::optional<std::uint64_t> signed_size_limit(bool keyed, std::uint64_t size) {
    if (!keyed || size == 0) return std::nullopt;
    return size;
}

}  // namespace vdk
