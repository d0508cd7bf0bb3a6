#pragma once
// Whether the application is running from the install root, told from
// /proc: replacing its folders under a running program would mix two
// releases' files in one process (an Electron application loads its files
// lazily), so updates wait for a start while nothing runs.
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vdk {

// A process of this user (other than the caller) that runs from inside
// `root`: its executable lies there, or, for a script, the file its
// interpreter was started on does (the first argument that is not an
// option, an executable regular file). Nothing when none does. Processes
// that cannot be read (another user's, or ended meanwhile) do not count.
std::optional<pid_t> process_running_from(const std::filesystem::path& root);

}  // namespace vdk
