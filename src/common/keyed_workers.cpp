#include "common/keyed_workers.hpp"

#include <system_error>

namespace vdk {
namespace {

// Jobs waiting on one thread before the caller waits: enough to keep a
// thread busy through a run of small items, few enough to hold little.
constexpr std::size_t MOST_WAITING = 32;

}  // namespace

KeyedWorkers::KeyedWorkers(std::size_t threads) : queues_(std::max<std::size_t>(threads, 1)) {
    try {
        for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this, t] { work(t); });
    } catch (const std::system_error&) {
        // Fewer threads than hoped (a process limit): those there are do it all.
    }
    const std::lock_guard lock(mutex_);
    queues_.resize(std::max<std::size_t>(threads_.size(), 1));
}

KeyedWorkers::~KeyedWorkers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

void KeyedWorkers::run(std::size_t thread, Queued& queued) {
    std::optional<std::string> error;
    std::exception_ptr crash;
    try {
        if (auto done = queued.job(thread); !done) error = std::move(done.error());
    } catch (...) {
        crash = std::current_exception();
        error = "unexpected failure";
    }
    const std::lock_guard lock(mutex_);
    if (error) errors_.emplace(queued.index, std::move(*error));
    if (crash) crashes_.emplace(queued.index, crash);
}

void KeyedWorkers::work(std::size_t thread) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queues_[thread].empty(); });
        if (queues_[thread].empty()) return;
        Queued queued = std::move(queues_[thread].front());
        queues_[thread].pop_front();
        ++running_;
        changed_.notify_all();
        lock.unlock();
        run(thread, queued);
        queued.job = nullptr;  // what it holds goes before the next starts
        lock.lock();
        --running_;
        changed_.notify_all();
    }
}

void KeyedWorkers::add(std::size_t index, std::size_t key, Job job) {
    Queued queued{index, std::move(job)};
    if (threads_.empty()) return run(0, queued);
    std::unique_lock lock(mutex_);
    auto& queue = queues_[key % queues_.size()];
    changed_.wait(lock, [&] { return queue.size() < MOST_WAITING; });
    queue.push_back(std::move(queued));
    changed_.notify_all();
}

void KeyedWorkers::fail(std::size_t index, std::string error) {
    const std::lock_guard lock(mutex_);
    errors_.emplace(index, std::move(error));
}

bool KeyedWorkers::failed() const {
    const std::lock_guard lock(mutex_);
    return !errors_.empty();
}

void KeyedWorkers::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        if (running_ > 0) return false;
        for (const auto& queue : queues_) {
            if (!queue.empty()) return false;
        }
        return true;
    });
}

std::optional<std::string> KeyedWorkers::finish() {
    wait_idle();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    threads_.clear();
    if (errors_.empty()) return std::nullopt;
    const auto& [index, error] = *errors_.begin();
    if (const auto crash = crashes_.find(index); crash != crashes_.end()) std::rethrow_exception(crash->second);
    return error;
}

}  // namespace vdk
