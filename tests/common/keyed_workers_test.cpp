// Items handed over in a list's order and done on a few threads: one key's
// items run on one thread in order, and the failure told is the first in
// the list's order even when a later one failed long before it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/keyed_workers.hpp"

namespace vdk {
namespace {

TEST(KeyedWorkers, ItemsOfOneKeyRunOnOneThreadInTheOrderHandedOver) {
    std::mutex mutex;
    std::map<std::size_t, std::vector<int>> seen;  // by key: the items in the order they ran
    std::map<std::size_t, std::size_t> thread_of;   // by key
    bool one_thread_per_key = true;
    {
        KeyedWorkers workers(4);
        for (int item = 0; item < 200; ++item) {
            const std::size_t key = static_cast<std::size_t>(item % 7);
            workers.add(static_cast<std::size_t>(item), key, [&, key, item](std::size_t thread) {
                // Early items of a key take longer, so a second thread would overtake them.
                if (item < 14) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const std::lock_guard lock(mutex);
                const auto [known, first] = thread_of.try_emplace(key, thread);
                if (!first && known->second != thread) one_thread_per_key = false;
                seen[key].push_back(item);
                return std::expected<void, std::string>{};
            });
        }
        EXPECT_EQ(workers.finish(), std::nullopt);
    }
    EXPECT_TRUE(one_thread_per_key);
    for (const auto& [key, items] : seen) {
        ASSERT_FALSE(items.empty());
        for (std::size_t i = 1; i < items.size(); ++i) EXPECT_LT(items[i - 1], items[i]) << "key " << key;
    }
    std::size_t total = 0;
    for (const auto& [key, items] : seen) total += items.size();
    EXPECT_EQ(total, 200u);
}

// Item 2 fails last in time (its job waits first), item 6 at once and the
// caller's own item 9 before either has ended: item 2's failure is told.
TEST(KeyedWorkers, TheFirstFailureInTheListsOrderIsToldNotTheFirstInTime) {
    KeyedWorkers workers(4);
    std::mutex mutex;
    std::vector<std::size_t> failed_in_time;
    const auto fails = [&](std::size_t index, std::chrono::milliseconds after) {
        return [&, index, after](std::size_t) -> std::expected<void, std::string> {
            std::this_thread::sleep_for(after);
            const std::lock_guard lock(mutex);
            failed_in_time.push_back(index);
            return std::unexpected("item " + std::to_string(index));
        };
    };
    const auto succeeds = [](std::size_t) { return std::expected<void, std::string>{}; };
    workers.add(0, 0, succeeds);
    workers.add(1, 1, succeeds);
    workers.add(2, 2, fails(2, std::chrono::milliseconds(300)));
    for (std::size_t index = 3; index < 6; ++index) workers.add(index, index, succeeds);
    workers.add(6, 5, fails(6, std::chrono::milliseconds(0)));  // not the thread of item 2
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(workers.failed());
    workers.fail(9, "item 9");

    EXPECT_EQ(workers.finish(), "item 2");
    EXPECT_EQ(failed_in_time, (std::vector<std::size_t>{6, 2}));
}

TEST(KeyedWorkers, WithoutThreadsTheCallerRunsEachJob) {
    KeyedWorkers workers(0);
    const auto caller = std::this_thread::get_id();
    bool on_caller = false;
    workers.add(0, 3, [&](std::size_t thread) {
        on_caller = std::this_thread::get_id() == caller && thread == 0;
        return std::expected<void, std::string>{};
    });
    EXPECT_TRUE(on_caller);
    EXPECT_EQ(workers.finish(), std::nullopt);
}

}  // namespace
}  // namespace vdk
