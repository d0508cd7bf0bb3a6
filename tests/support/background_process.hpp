#pragma once
// A program left running while a test does its work, in a process group of
// its own; ended with everything it started when the object goes. Whatever
// it runs should end by itself within a bound too (`sleep 60`), so a test
// that crashes leaves nothing for long.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vdk::test {

class BackgroundProcess {
public:
    // Started (its program executed) once the constructor returns; throws
    // when it cannot be. Standard input and output go to /dev/null.
    explicit BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_dir = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace vdk::test
