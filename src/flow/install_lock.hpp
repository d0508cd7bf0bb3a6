#pragma once
// One launcher at a time works on an install root: two starts at once (a
// double click) would otherwise write, unpack and delete the same files.
#include <chrono>
#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

#include "flow/file_lock.hpp"
#include "status/status.hpp"

namespace vdk {

// Takes the install root's lock (`lock_file`), waiting as long as another
// launcher holds it: the status then says "Waiting for another launcher to
// finish..." with the busy indicator, and the flow's thread stays free (the
// lock is tried again every `poll`). Nothing when the lock cannot be had for
// any other reason (a read-only root, say): that is logged at WARN and the
// run goes on without it.
asio::awaitable<std::optional<FileLock>> lock_install_root(
    SharedStatus status, std::filesystem::path lock_file,
    std::chrono::milliseconds poll = std::chrono::milliseconds(200));

}  // namespace vdk
