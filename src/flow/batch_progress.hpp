#pragma once
#include <cstdint>

#include "status/status.hpp"

namespace vdk {

// The bar's share of a batch of components: the running figures, which a
// differential update's planned bytes replace its component's manifest size in.
struct BatchProgress {
    SharedStatus status;
    std::uint64_t finished = 0;
    std::uint64_t total = 0;
};

}  // namespace vdk
