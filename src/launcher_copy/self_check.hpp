#pragma once
// A downloaded launcher proves that it runs on this system before it replaces
// the running one: a launcher linked against a newer system library, or one
// that crashes at start, would otherwise replace every install's launcher
// and leave no way for a later fix to arrive.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace vdk {

// Runs `launcher` once as a child with VDK_SELF_CHECK=1, HOME a throwaway
// folder in the system's temp folder (removed after), no display, and the
// update address http://127.0.0.1:1, which refuses at once. Success: it
// exited 0 within `limit`. Error: how it ended ("exit status 127", "killed by
// signal 11 (Segmentation fault)", "still running after 10 s", "cannot start:
// ...") and, after ": ", the first line of its standard error when it wrote one.
// Blocking: run it on the pool.
std::expected<void, std::string> self_check_launcher(const std::filesystem::path& launcher,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vdk
