#include "installer/unpacking_threads.hpp"

#include <sched.h>

#include <algorithm>

namespace vdk {
namespace {

constexpr std::size_t MOST_UNPACKING_THREADS = 4;

}  // namespace

std::size_t unpacking_threads() {
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof(usable), &usable) != 0) return 1;
    return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&usable)), 1, MOST_UNPACKING_THREADS);
}

}  // namespace vdk
