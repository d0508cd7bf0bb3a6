#pragma once
// What state.json records must already be on the disk: a power cut must never
// leave a component recorded whose files are empty. These helpers push data
// and names to the disk; errors are the operating system's cause text.
#include <expected>
#include <filesystem>
#include <string>

#include "common/file_system_calls.hpp"

namespace vdk {

// Flushes one file's data and attributes.
std::expected<void, std::string> sync_file(const std::filesystem::path& file,
                                           const FileSystemCalls& calls = system_calls());

// Flushes a folder's entries, so names renamed into it or out of it stay so.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder,
                                             const FileSystemCalls& calls = system_calls());

// Flushes everything written to the file system that holds `folder`: one call
// for a whole unpacked tree, however many files it has.
std::expected<void, std::string> sync_file_system_of(const std::filesystem::path& folder,
                                                     const FileSystemCalls& calls = system_calls());

}  // namespace vdk
