#pragma once
// Work on a list that several threads share, each taking the next item in
// the list's order, with the outcome the list's order gives: the failure
// told is the first one in that order, whichever thread met it when.
#include <cstddef>
#include <functional>
#include <optional>

namespace vdk {

// Runs `job(i)` for every i below `count` on up to `threads` threads at once,
// the caller's among them (fewer when the system gives no more). A job tells
// the index that failed: its own, or a later one it went on to in its stead;
// nothing when all went well. Once one has failed, no later index is started.
// Returns the first failed index in order, or nothing. An exception a job
// lets out counts as the failure of its index and is rethrown here when that
// index is the first to have failed.
std::optional<std::size_t> run_concurrently(std::size_t count, std::size_t threads,
                                            const std::function<std::optional<std::size_t>(std::size_t)>& job);

}  // namespace vdk
