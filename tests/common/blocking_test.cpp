/*
 * Checks that work handed to an asio thread pool runs there and that its result, or the text of an
 * exception it threw, comes back to the awaiting coroutine. Each case is a small coroutine that
 * submits a job, and a test that drives it with run_awaitable and inspects the expected it
 * returns. run_blocking submits and awaits in one step, while BackgroundJob splits this into
 * start() and a later wait(), so its cases vary what happens between the two.
 */
#include "common/blocking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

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
    // The job's thread id must differ from that of the thread running the test.
    EXPECT_NE(*ran_on, std::this_thread::get_id());
}

asio::awaitable<std::expected<void, std::string>> failing_job(asio::thread_pool& pool) {
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto job = []() -> std::expected<void, std::string> { throw std::runtime_error("disk on fire"); };
    co_return co_await run_blocking(pool, std::move(job));
}

TEST(RunBlocking, AnEscapingExceptionBecomesATaskJoinError) {
    asio::thread_pool pool(1);
    auto result = test::run_awaitable(failing_job(pool));
    ASSERT_FALSE(result.has_value());
    // The message is a fixed prefix followed by the exception's what().
    EXPECT_EQ(result.error(), "Task join error: disk on fire");
}

asio::awaitable<std::expected<std::string, std::string>> job_with_captures(asio::thread_pool& pool) {
    const std::filesystem::path folder = "/a/long/enough/path/to/live/on/the/heap/for/sure";
    // Captures a copy, and the path is too long for a small-string buffer, so the job depends on
    // heap memory that must stay alive until it has run.
    auto job = [folder] { return folder.string(); };
    co_return co_await run_blocking(pool, std::move(job));
}

TEST(RunBlocking, CapturedValuesSurviveTheTripToThePool) {
    asio::thread_pool pool(2);
    // Repeated on one pool of two threads, as a lifetime mistake need not show in a single run.
    for (int i = 0; i < 50; ++i) {
        auto result = test::run_awaitable(job_with_captures(pool));
        ASSERT_EQ(result.value(), "/a/long/enough/path/to/live/on/the/heap/for/sure");
    }
}

using Job = BackgroundJob<std::expected<std::string, std::string>>;

// The caller goes on while the job runs: the job waits for a signal that
// only the caller's later work gives, so a job that ran inside start() or
// inside wait() would never end.
asio::awaitable<std::expected<std::string, std::string>> work_beside(asio::thread_pool& pool) {
    auto go = std::make_shared<std::promise<void>>();
    // share() turns the move-only future into a copyable one, which keeps the lambda copyable too.
    auto job = [gate = go->get_future().share()] {
        gate.wait();
        return std::string("flushed");
    };
    Job started = Job::start(pool, std::move(job));
    asio::steady_timer meanwhile(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await meanwhile.async_wait(asio::use_awaitable);
    // Has to come before the wait below, since the job cannot return until the gate opens.
    go->set_value();
    co_return co_await started.wait();
}

// The job ended long before anyone waits: its result was kept.
asio::awaitable<std::expected<std::string, std::string>> wait_after_the_end(asio::thread_pool& pool) {
    auto job = []() -> std::expected<std::string, std::string> { return std::unexpected("Input/output error"); };
    Job started = Job::start(pool, std::move(job));
    // Blocks until the pool has run its work and its threads have ended, so the wait() that
    // follows must deliver the result without them.
    pool.wait();
    co_return co_await started.wait();
}

// The exception is thrown on the pool, and the caller gets it as an error from wait().
asio::awaitable<std::expected<std::string, std::string>> throwing_in_the_background(asio::thread_pool& pool) {
    auto job = []() -> std::expected<std::string, std::string> { throw std::runtime_error("disk on fire"); };
    Job started = Job::start(pool, std::move(job));
    co_return co_await started.wait();
}

// Each case gets a pool of its own, because wait_after_the_end leaves its pool with no running
// threads.
TEST(BackgroundJob, HandsBackTheResultWhenEndedBeforeOrAfterTheWait) {
    {
        asio::thread_pool pool(1);
        EXPECT_EQ(test::run_awaitable(work_beside(pool)).value(), "flushed");
    }
    {
        asio::thread_pool pool(1);
        EXPECT_EQ(test::run_awaitable(wait_after_the_end(pool)).error(), "Input/output error");
    }
    asio::thread_pool pool(1);
    EXPECT_EQ(test::run_awaitable(throwing_in_the_background(pool)).error(), "Task join error: disk on fire");
}

}  // namespace
}  // namespace vdk
