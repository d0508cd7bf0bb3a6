#include "flow/install_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/pause.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

class InstallLock : public ::testing::Test {
protected:
    // Runs the wait on one thread beside `alongside`, as the flow's runtime
    // would; bounded so that a wait that blocked the thread fails, not hangs.
    std::optional<FileLock> lock_beside(std::function<asio::awaitable<void>()> alongside) {
        asio::io_context io;
        std::optional<std::optional<FileLock>> result;
        asio::co_spawn(io, lock_install_root(status, file, 20ms),
                       [&](std::exception_ptr, std::optional<FileLock> lock) { result.emplace(std::move(lock)); });
        asio::co_spawn(io, alongside(), asio::detached);
        io.run_for(20s);
        EXPECT_TRUE(result.has_value()) << "the wait did not end";
        return result ? std::move(*result) : std::nullopt;
    }

    TempDir temp;
    fs::path file = temp / "launcher.lock";
    SharedStatus status = make_shared_status();
};

TEST_F(InstallLock, AFreeLockIsTakenAtOnceWithoutAWord) {
    std::optional<FileLock> lock = lock_beside([]() -> asio::awaitable<void> { co_return; });
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->try_lock(), true);
    EXPECT_EQ(status->snapshot().message, "Checking for updates...");
}

TEST_F(InstallLock, ASecondLauncherWaitsSayingSoWhileItsThreadKeepsRunning) {
    std::optional<FileLock> other(*FileLock::open(file));
    ASSERT_EQ(other->try_lock(), true);
    status->set_progress(0.5f);
    std::optional<LauncherStatus> while_waiting;

    // Runs on the same thread as the wait: it can only see the status and
    // let the other launcher go if the wait yields the thread.
    std::optional<FileLock> lock = lock_beside([&]() -> asio::awaitable<void> {
        while (status->snapshot().message != "Waiting for another launcher to finish...") co_await pause(5ms);
        co_await pause(100ms);
        while_waiting = status->snapshot();
        other.reset();
    });

    ASSERT_TRUE(lock) << "taken once the other launcher ended";
    ASSERT_TRUE(while_waiting);
    EXPECT_EQ(while_waiting->progress, -1.0f) << "the busy indicator";
    EXPECT_FALSE(while_waiting->done);
    EXPECT_FALSE(while_waiting->error);
    auto again = FileLock::open(file);
    EXPECT_EQ(again->try_lock(), false) << "held by the waiter now";
}

TEST_F(InstallLock, ALockThatCannotBeHadLetsTheRunGoOnWithoutIt) {
    fs::create_directories(file);  // a folder where the lock file should be
    std::optional<FileLock> lock = lock_beside([]() -> asio::awaitable<void> { co_return; });
    EXPECT_FALSE(lock);
    EXPECT_EQ(status->snapshot().message, "Checking for updates...");
}

}  // namespace
}  // namespace vdk
