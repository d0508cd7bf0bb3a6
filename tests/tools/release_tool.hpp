#pragma once
// The real vdk-release, run with a bounded time.
#include <chrono>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace vdk::test {

inline ProcessResult run_release_tool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {VDK_RELEASE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    return run_process(argv, options);
}

}  // namespace vdk::test
