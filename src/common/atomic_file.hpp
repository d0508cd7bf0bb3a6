#pragma once
// Every file that a later run or another program reads is written beside its
// final place and renamed over it: a crash or a full disk never leaves half a
// file, and a running executable is replaced instead of failing "text busy".
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vdk {

// Errors are the operating system's cause text; callers add their prefix.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view content,
                                                       mode_t mode = 0666);

// `mode` is applied exactly (not through the umask): executables need 0755.
std::expected<void, std::string> copy_file_atomically(const std::filesystem::path& source,
                                                      const std::filesystem::path& target,
                                                      mode_t mode);

}  // namespace vdk
