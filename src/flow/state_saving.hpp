#pragma once
#include <filesystem>

#include "common/file_system_calls.hpp"

#include "config/local_state.hpp"

namespace vdk {

// Saves the state; a failure only costs a WARN line: what is installed stays
// usable, and the next start installs again what it finds unrecorded.
void save_state_or_warn(const LocalState& state, const std::filesystem::path& state_file,
                        const FileSystemCalls& calls = system_calls());

}  // namespace vdk
