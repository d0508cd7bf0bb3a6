/*
 * Polls a file lock until it is free, pausing between tries so that the coroutine's thread can do
 * other work. The caller gets the lock itself, or an empty optional when locking fails.
 */
#include "flow/install_lock.hpp"

#include "common/log.hpp"
#include "common/pause.hpp"
#include "common/text.hpp"

namespace vdk {

asio::awaitable<std::optional<FileLock>> lock_install_root(SharedStatus status, std::filesystem::path lock_file,
                                                           std::chrono::milliseconds poll) {
    auto& log = log::get(log::MAIN);
    const auto cannot_lock = [&](const std::string& cause) {
        log.warn("Cannot lock {}: {}; going on without it", display(lock_file), cause);
        return std::optional<FileLock>();
    };
    auto lock = FileLock::open(lock_file);
    if (!lock) co_return cannot_lock(lock.error());

    bool waited = false;
    for (;;) {
        auto taken = lock->try_lock();
        if (!taken) co_return cannot_lock(taken.error());
        // Two results are layered here: an error ends the attempt above, while a plain false means
        // the lock is held elsewhere and the loop goes on.
        if (*taken) break;
        // Status and log are told once, not on every poll.
        if (!waited) {
            const std::string waiting = "Waiting for another launcher to finish...";
            status->set_status(waiting);
            status->set_progress(-1.0f);
            log.info("{}", waiting);
            waited = true;
        }
        co_await pause(poll);
    }
    if (waited) log.info("The other launcher has finished");
    co_return std::optional<FileLock>(std::move(*lock));
}

}  // namespace vdk
