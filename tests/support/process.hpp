#pragma once
// Runs a program to completion with a time limit, capturing its output.
#include <spawn.h>
#include <sys/types.h>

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

// Starts `argv` in a process group of its own (so it can be ended with all
// it started), with `actions` and the environment `envp`. The posix_spawn
// result: 0, with the child's id in `pid`, or an error number.
int spawn_in_own_group(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                       char* const* envp, pid_t& pid);

// The test process's environment as a map, to be adjusted and handed on.
std::map<std::string, std::string> current_environment();

}  // namespace vdk::test
