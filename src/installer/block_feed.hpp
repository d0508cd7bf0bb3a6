#pragma once
// The data of one archive entry on its way from the thread that reads the
// archive to the thread that writes the file: blocks in order, the bytes of
// all feeds together held to a fixed budget, so a large file streams
// through while many small ones wait whole.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vdk {

struct FedBlock {
    std::int64_t offset = 0;  // where in the file (sparse files skip)
    std::string bytes;
};

class BlockFeed {
public:
    // What the feeds made from one budget hold at most (a block larger than
    // it still passes alone).
    class Budget {
    public:
        explicit Budget(std::size_t bytes) : limit_(bytes) {}

    private:
        friend class BlockFeed;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::size_t limit_;
        std::size_t held_ = 0;
    };

    explicit BlockFeed(std::shared_ptr<Budget> budget) : budget_(std::move(budget)) {}
    ~BlockFeed();

    // The reader's side. push waits while the budget is spent; a feed the
    // writer gave up drops what it is given.
    void push(FedBlock block);
    // No more blocks: `complete` false when the entry's data broke off.
    void close(bool complete);

    // The writer's side: the next block, or nothing at the end (`complete()`
    // says whether all came).
    std::optional<FedBlock> next();
    bool complete() const;
    // The writer failed: nothing more is kept.
    void give_up();

private:
    std::shared_ptr<Budget> budget_;
    std::deque<FedBlock> blocks_;  // under the budget's lock
    bool closed_ = false;
    bool complete_ = false;
    bool given_up_ = false;
};

}  // namespace vdk
