/*
 * Turns a program name into a path and runs it with a two-minute limit, failing the test on a
 * non-zero exit. run_tool replaces only the first argument with what find_program returns and
 * passes the others on unchanged.
 */
#include "support/run_tool.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vdk::test {

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    // With PATH "/opt/bin:/bin" the search runs over "/usr/bin:/opt/bin:/bin"; with PATH unset,
    // over "/usr/bin:/bin".
    const std::string search = std::string("/usr/bin:") + (path != nullptr ? path : "/bin");
    std::string_view rest = search;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    // Finding nothing is no error here: the name goes back unchanged, and starting it is left to
    // the caller.
    return name;
}

void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& working_dir) {
    ProcessOptions options;
    options.working_dir = working_dir;
    options.timeout = std::chrono::seconds(120);
    std::vector<std::string> command = argv;
    command[0] = find_program(argv[0]);
    const ProcessResult result = run_process(command, options);
    ASSERT_EQ(result.exit_code, 0) << argv[0] << " failed: " << result.err << result.out;
}

}  // namespace vdk::test
