#pragma once
// Every file that a later run or another program reads is written beside its
// final place and renamed over it: a crash or a full disk never leaves half a
// file, and a running executable is replaced instead of failing "text busy".
// The data reaches the disk before the rename and the rename before these
// return, so a power cut leaves the old file or the new one, never an empty one.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/file_system_calls.hpp"

namespace vdk {

// The mode of a file that is not a program; the umask limits it.
inline constexpr mode_t PLAIN_FILE_MODE = 0666;

// Errors are the operating system's cause text; callers add their prefix.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view content,
                                                       mode_t mode = PLAIN_FILE_MODE,
                                                       const FileSystemCalls& calls = system_calls());

// `mode` is applied exactly (not through the umask): executables need 0755.
std::expected<void, std::string> copy_file_atomically(const std::filesystem::path& source,
                                                      const std::filesystem::path& target,
                                                      mode_t mode,
                                                      const FileSystemCalls& calls = system_calls());

// Puts `source` at `target` by renaming it, with its data on the disk first;
// only across file systems is it copied (as above, keeping its mode) and then
// removed. Either way a reader of the old target keeps the old bytes.
std::expected<void, std::string> move_file_atomically(const std::filesystem::path& source,
                                                      const std::filesystem::path& target,
                                                      const FileSystemCalls& calls = system_calls());

}  // namespace vdk
