#pragma once
// Hands blocking work (extraction, copies, deletions, transfers) to the
// runtime's pool and lets the flow await it without blocking its own thread.
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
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

// Runs `job`, turning an escaping exception into "Task join error: " + what().
template <class Result, class F>
Result run_catching(F& job) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            job();
            return Result{};
        } else {
            return Result(job());
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Task join error: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("Task join error: unknown failure"));
    }
}

// Runs `job` on `pool` and resumes the caller on its own executor.
//
// The job stays in this coroutine's frame and the pool thread reaches it by
// pointer: the frame outlives the job because the coroutine is suspended
// until the job's result is handed back. (Moving a capturing lambda through a
// temporary inside the co_await expression instead trips GCC 12, which can
// destroy such temporaries twice.)
template <class F>
asio::awaitable<blocking_result_t<F>> run_blocking(asio::thread_pool& pool, F job) {
    using Result = blocking_result_t<F>;
    F* const job_in_frame = &job;
    auto initiate = [&pool, job_in_frame](auto handler) {
        asio::post(pool, [job_in_frame, handler = std::move(handler)]() mutable {
            Result result = run_catching<Result>(*job_in_frame);
            auto resume_on = asio::get_associated_executor(handler);
            asio::post(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    Result result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        initiate, asio::use_awaitable);
    co_return result;
}

// A blocking job started on the pool at once and awaited later, so that the
// flow goes on with other work meanwhile (one component's flush to the disk
// while the next one downloads). Dropped unawaited, the job still runs to
// its end on the pool and its result is thrown away.
template <class Result>
class BackgroundJob {
public:
    template <class F>
    static BackgroundJob start(asio::thread_pool& pool, F job) {
        static_assert(std::is_same_v<blocking_result_t<F>, Result>);
        BackgroundJob started;
        started.shared_ = std::make_shared<Shared>();
        asio::post(pool, [shared = started.shared_, job = std::move(job)]() mutable {
            Result result = run_catching<Result>(job);
            std::move_only_function<void(Result)> waiting;
            {
                const std::lock_guard lock(shared->mutex);
                if (!shared->waiting) {
                    shared->result.emplace(std::move(result));
                    return;
                }
                waiting = std::move(shared->waiting);
            }
            waiting(std::move(result));
        });
        return started;
    }

    // The job's result, once; resumes the caller on its own executor.
    asio::awaitable<Result> wait() {
        Shared* const shared = shared_.get();
        auto initiate = [shared](auto handler) {
            auto resume = [handler = std::move(handler)](Result result) mutable {
                auto resume_on = asio::get_associated_executor(handler);
                asio::post(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            };
            std::unique_lock lock(shared->mutex);
            if (!shared->result) {
                shared->waiting = std::move(resume);
                return;
            }
            Result result = std::move(*shared->result);
            lock.unlock();
            resume(std::move(result));
        };
        Result result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
            initiate, asio::use_awaitable);
        co_return result;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::optional<Result> result;                   // when the job ended before anyone waited
        std::move_only_function<void(Result)> waiting;  // when someone waits before the job ended
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vdk
