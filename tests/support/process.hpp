#pragma once
// Runs a program to completion with a time limit, capturing its output.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vdk::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal or the time limit
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Replaces the whole environment when set; otherwise the test's own is inherited.
    std::optional<std::map<std::string, std::string>> environment;
    std::filesystem::path working_dir;
    std::chrono::milliseconds timeout{60000};
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The test process's environment as a map, to be adjusted and handed on.
std::map<std::string, std::string> current_environment();

}  // namespace vdk::test
