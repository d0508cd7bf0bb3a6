#pragma once
// Work handed over item by item in a list's order (entries read from a
// stream, say), done on a few threads. Items with the same key go to the
// same thread and run there in the order handed over; the failure told is
// the one of the first item in the list's order that failed, whichever
// thread met it when, as doing them one by one would have met it.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vdk {

class KeyedWorkers {
public:
    // A job is told the number of the thread it runs on (below threads()),
    // so that it can use what belongs to that thread.
    using Job = std::function<std::expected<void, std::string>(std::size_t thread)>;

    // Up to `threads` threads (fewer when the system gives no more; with
    // none, add() runs each job on the caller's thread as thread 0).
    explicit KeyedWorkers(std::size_t threads);
    ~KeyedWorkers();
    KeyedWorkers(const KeyedWorkers&) = delete;
    KeyedWorkers& operator=(const KeyedWorkers&) = delete;

    std::size_t threads() const { return std::max<std::size_t>(threads_.size(), 1); }
    // Whether any thread runs the jobs (otherwise add() does).
    bool has_threads() const { return !threads_.empty(); }

    // Queues `job` as item `index` (larger than every index before) on the
    // thread of `key`; waits while that thread has many jobs waiting.
    void add(std::size_t index, std::size_t key, Job job);
    // Notes that the caller's own work on item `index` failed.
    void fail(std::size_t index, std::string error);
    // Whether any item has failed: nothing after it needs to be handed over.
    bool failed() const;
    // Returns once every job handed over has ended.
    void wait_idle();
    // Waits for every job and ends the threads: the error of the first item
    // in order that failed, or nothing. An exception a job let out counts as
    // its item's failure and is rethrown here when that item is the first.
    std::optional<std::string> finish();

private:
    struct Queued {
        std::size_t index;
        Job job;
    };
    void work(std::size_t thread);
    void run(std::size_t thread, Queued& queued);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::deque<Queued>> queues_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::map<std::size_t, std::string> errors_;
    std::map<std::size_t, std::exception_ptr> crashes_;
    std::vector<std::jthread> threads_;  // last: they start once everything else exists
};

}  // namespace vdk
