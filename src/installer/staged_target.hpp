#pragma once
// The steps every replacement of a component's folder shares: the target is
// resolved inside the install root and checked to be replaceable, the new
// content is built in a staging folder beside it, and only a complete,
// flushed folder is swapped in.
#include <expected>
#include <filesystem>
#include <string>

#include "common/disk_flush.hpp"
#include "common/file_system_calls.hpp"
#include "installer/staging.hpp"

namespace vdk {

struct StagedTarget {
    std::filesystem::path resolved;  // the target, its parent resolved through links
    std::string shown;               // the target as messages name it
    StagingFolder staging;
    DiskFlush flush;                 // what has been written into the staging folder
    const FileSystemCalls* calls;
};

// Error texts are complete ("Cannot create <target>: ...", "Cannot remove <target>: ...").
std::expected<StagedTarget, std::string> stage_target(const std::filesystem::path& target,
                                                      const std::filesystem::path& root,
                                                      const FileSystemCalls& calls = system_calls());

// Waits until everything written into the staging folder is on the disk,
// swaps it in and flushes the swap. Afterwards the staging folder holds the
// previous content and removes it when destroyed. May run on another thread
// than the one that staged it.
std::expected<void, std::string> commit_staged(StagedTarget& staged);

// A message that names the staging folder, rewritten to name the target.
std::string naming_target(std::string message, const StagedTarget& staged);

}  // namespace vdk
