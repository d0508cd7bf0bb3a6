#pragma once
// Work that is cheaper with a current folder of its own (names relative to
// one folder instead of long absolute ones) must not move the current folder
// of a multi-threaded process under its other threads.
#include <functional>

namespace vdk {

// Runs `job` on a thread of its own whose current folder is the folder open as
// `folder_fd` and whose current folder and umask are no longer shared with the
// rest of the process, then waits for it. An exception from `job` is rethrown
// here. false when the system gives no thread a private current folder (as
// some sandboxes refuse unshare); `job` has then not run.
bool run_in_folder(int folder_fd, const std::function<void()>& job);

}  // namespace vdk
