#pragma once
#include <filesystem>
#include <string>

namespace vdk {

// Replaces this process with `executable`, started with nothing but its own
// path as argument zero; environment, working folder and the standard streams
// carry over (the environment gains the log hand-over marker), every other
// descriptor is close-on-exec. Returns only when the
// exec failed: "Re-exec failed: " + cause.
[[nodiscard]] std::string re_exec(const std::filesystem::path& executable);

}  // namespace vdk
