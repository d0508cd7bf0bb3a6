#pragma once
// Hands blocking work (extraction, copies, deletions, transfers) to the
// runtime's pool and lets the flow await it without blocking its own thread.
#include <exception>
#include <expected>
#include <string>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace vdk {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// The job's result as an expected value: a job that already returns
// std::expected<T, std::string> keeps its type, any other R becomes
// std::expected<R, std::string>.
template <class F>
using blocking_result_t =
    std::conditional_t<is_expected<std::invoke_result_t<F&>>::value, std::invoke_result_t<F&>,
                       std::expected<std::invoke_result_t<F&>, std::string>>;

// Runs `job` on `pool` and resumes the caller on its own executor. An
// exception escaping the job becomes the error "Task join error: " + what().
template <class F>
asio::awaitable<blocking_result_t<F>> run_blocking(asio::thread_pool& pool, F job) {
    using Result = blocking_result_t<F>;
    co_return co_await asio::co_spawn(
        pool,
        [job = std::move(job)]() mutable -> asio::awaitable<Result> {
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                    job();
                    co_return Result{};
                } else {
                    co_return Result(job());
                }
            } catch (const std::exception& e) {
                co_return std::unexpected(std::string("Task join error: ") + e.what());
            } catch (...) {
                co_return std::unexpected(std::string("Task join error: unknown failure"));
            }
        },
        asio::use_awaitable);
}

}  // namespace vdk
