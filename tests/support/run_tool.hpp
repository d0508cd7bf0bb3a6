#pragma once
// Runs the real tools that make fixtures (zip, tar, python3, vdk-release).
#include <filesystem>
#include <string>
#include <vector>

namespace vdk::test {

// The program's full path (the process runner does not search); a path
// with a slash is taken as it is. The fixture tools come from Debian
// packages, so /usr/bin goes before the rest of PATH.
std::string find_program(const std::string& name);

// Runs `argv` (its program found as find_program finds it) in `working_dir`
// (by default the test's own); a failure to make the fixture fails the test
// at once, with the tool's output.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& working_dir = {});

}  // namespace vdk::test
