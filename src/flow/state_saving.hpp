#pragma once
#include <filesystem>

#include "common/file_system_calls.hpp"

#include "config/local_state.hpp"

namespace vdk {

// Saves the state, trying twice; a failure only costs a WARN line: what is
// installed stays usable, and the next start installs again what it finds
// unrecorded (a record left naming the release before is checked against
// the disk by every way, so it only costs that start a check).
void save_state_or_warn(const LocalState& state, const std::filesystem::path& state_file,
                        const FileSystemCalls& calls = system_calls());

}  // namespace vdk
