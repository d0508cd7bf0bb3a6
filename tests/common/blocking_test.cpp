/*
 * Checks run_blocking from the outside: the job runs on a pool thread, its result or escaped
 * exception comes back to the awaiting coroutine as an expected, and its captures arrive intact.
 * Each small coroutine builds one job, and a test drives it to completion through run_awaitable.
 */
#include "common/blocking.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/run_awaitable.hpp"

namespace vdk {
namespace {

asio::awaitable<std::expected<std::thread::id, std::string>> where_jobs_run(asio::thread_pool& pool) {
    auto job = [] { return std::this_thread::get_id(); };
    co_return co_await run_blocking(pool, std::move(job));
}

TEST(RunBlocking, RunsTheJobOnThePoolAndHandsBackItsResult) {
    asio::thread_pool pool(1);
    auto ran_on = test::run_awaitable(where_jobs_run(pool));
    ASSERT_TRUE(ran_on.has_value());
    // The ids differ only if the job left the thread that runs the test.
    EXPECT_NE(*ran_on, std::this_thread::get_id());
}

asio::awaitable<std::expected<void, std::string>> failing_job(asio::thread_pool& pool) {
    // The return type is written out because a body that only throws would be deduced as void.
    auto job = []() -> std::expected<void, std::string> { throw std::runtime_error("disk on fire"); };
    co_return co_await run_blocking(pool, std::move(job));
}

TEST(RunBlocking, AnEscapingExceptionBecomesATaskJoinError) {
    asio::thread_pool pool(1);
    auto result = test::run_awaitable(failing_job(pool));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Task join error: disk on fire");
}

asio::awaitable<std::expected<std::string, std::string>> job_with_captures(asio::thread_pool& pool) {
    // Longer than a string's usual inline buffer, so the captured copy owns heap memory and a
    // capture freed too early or twice has a chance to show over the repeated runs.
    const std::filesystem::path folder = "/a/long/enough/path/to/live/on/the/heap/for/sure";
    auto job = [folder] { return folder.string(); };
    co_return co_await run_blocking(pool, std::move(job));
}

TEST(RunBlocking, CapturedValuesSurviveTheTripToThePool) {
    asio::thread_pool pool(2);
    for (int i = 0; i < 50; ++i) {
        auto result = test::run_awaitable(job_with_captures(pool));
        ASSERT_EQ(result.value(), "/a/long/enough/path/to/live/on/the/heap/for/sure");
    }
}

}  // namespace
}  // namespace vdk
