#include "common/ordered_work.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vdk {

std::optional<std::size_t> run_concurrently(std::size_t count, std::size_t threads,
                                            const std::function<std::optional<std::size_t>(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failed{count};
    std::mutex crash_mutex;
    std::exception_ptr crash;
    std::size_t crash_at = count;
    const auto failed = [&](std::size_t index) {
        std::size_t seen = first_failed;
        while (index < seen && !first_failed.compare_exchange_weak(seen, index)) {
        }
    };
    const auto work = [&] {
        for (std::size_t index = next++; index < count && index < first_failed; index = next++) {
            std::optional<std::size_t> failure;
            try {
                failure = job(index);
            } catch (...) {
                const std::lock_guard lock(crash_mutex);
                if (index < crash_at) {
                    crash_at = index;
                    crash = std::current_exception();
                }
                failure = index;
            }
            if (failure) failed(*failure);
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than hoped (a process limit): those there are do it all.
        }
        work();
    }
    if (first_failed == count) return std::nullopt;
    if (crash && crash_at == first_failed) std::rethrow_exception(crash);
    return first_failed.load();
}

}  // namespace vdk
