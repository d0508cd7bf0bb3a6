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

enum class SyncWhat {
    FileData,  // a file's bytes and what reading them back needs (its size, where they lie)
    Folder,    // a folder's entries
};

// The same by errno, for callers that act on the cause (a name that is gone).
// A file is opened without following a link at its last step.
std::expected<void, int> sync_path(const std::filesystem::path& path, SyncWhat what,
                                   const FileSystemCalls& calls = system_calls());
// The same for `path` relative to the open folder `folder` (or AT_FDCWD).
std::expected<void, int> sync_path_at(int folder, const std::filesystem::path& path, SyncWhat what,
                                      const FileSystemCalls& calls = system_calls());

}  // namespace vdk
