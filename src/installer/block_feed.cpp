/*
 * Blocks pass from push to next through a deque guarded by the budget's mutex, so feeds made from
 * one budget share one lock and one condition variable. A block's bytes count as held from the
 * moment it is queued until next takes it out or the feed gives up.
 */
#include "installer/block_feed.hpp"

namespace vdk {

BlockFeed::~BlockFeed() { give_up(); }

void BlockFeed::push(FedBlock block) {
    Budget& budget = *budget_;
    std::unique_lock lock(budget.mutex_);
    const std::size_t size = block.bytes.size();
    // With a limit of 100 and 80 held, a block of 30 waits until at most 70 are held. A block of
    // 150 fits under no total, so it waits for 0.
    budget.changed_.wait(lock, [&] {
        return given_up_ || budget.held_ == 0 || budget.held_ + size <= budget.limit_;
    });
    if (given_up_) return;
    budget.held_ += size;
    blocks_.push_back(std::move(block));
    // Threads of several feeds may wait here for different conditions, so waking just one could
    // wake the wrong one.
    budget.changed_.notify_all();
}

void BlockFeed::close(bool complete) {
    const std::lock_guard lock(budget_->mutex_);
    closed_ = true;
    complete_ = complete;
    budget_->changed_.notify_all();
}

std::optional<FedBlock> BlockFeed::next() {
    Budget& budget = *budget_;
    std::unique_lock lock(budget.mutex_);
    budget.changed_.wait(lock, [&] { return closed_ || !blocks_.empty(); });
    if (blocks_.empty()) return std::nullopt;
    FedBlock block = std::move(blocks_.front());
    blocks_.pop_front();
    budget.held_ -= block.bytes.size();
    budget.changed_.notify_all();
    return block;
}

bool BlockFeed::complete() const {
    const std::lock_guard lock(budget_->mutex_);
    return complete_;
}

void BlockFeed::give_up() {
    Budget& budget = *budget_;
    const std::lock_guard lock(budget.mutex_);
    given_up_ = true;
    for (const FedBlock& block : blocks_) budget.held_ -= block.bytes.size();
    blocks_.clear();
    budget.changed_.notify_all();
}

}  // namespace vdk
