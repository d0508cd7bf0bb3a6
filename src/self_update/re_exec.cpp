/*
 * Replaces the running process image with the given executable, passing its path as the only
 * argument.
 */
#include "self_update/re_exec.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"

namespace vdk {

std::string re_exec(const std::filesystem::path& executable) {
    std::string program = executable.native();
    char* argv[] = {program.data(), nullptr};
    ::execv(program.c_str(), argv);
    // Reached only when execv failed, since success does not return.
    return "Re-exec failed: " + os_error_text(errno);
}

}  // namespace vdk
