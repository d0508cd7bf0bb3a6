#include "launcher_copy/re_exec.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/log_handover.hpp"
#include "common/text.hpp"

namespace vdk {

std::string re_exec(const std::filesystem::path& executable) {
    std::string program = executable.native();
    char* argv[] = {program.data(), nullptr};
    // The environment is handed over whole, plus the marker that tells the
    // new image to continue this run's log. It is built as a copy rather than
    // with setenv, which would race other threads reading the environment.
    std::string marker = std::string(LOG_HANDOVER_VARIABLE) + "=1";
    const std::size_t name_length = std::strlen(LOG_HANDOVER_VARIABLE);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const bool is_marker = std::strncmp(*entry, LOG_HANDOVER_VARIABLE, name_length) == 0 &&
                               (*entry)[name_length] == '=';
        if (!is_marker) envp.push_back(*entry);
    }
    envp.push_back(marker.data());
    envp.push_back(nullptr);
    // The launcher's own descriptors are close-on-exec, but libraries keep some
    // that are not (libcurl's wake-up socket pair); none may reach the new
    // image. Marked rather than closed, so a failed exec leaves this process
    // whole. A kernel without the flag (before 5.11) refuses, and the exec
    // goes ahead with the launcher's own descriptors closing as always.
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program.c_str(), argv, envp.data());
    return "Re-exec failed: " + os_error_text(errno);
}

}  // namespace vdk
