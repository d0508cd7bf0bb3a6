#pragma once
// Files of an installed component folder, taken over into a new one. The
// folder may hold links that the application or the user put there: a file
// is only ever reached through real folders below the component's own, so
// nothing outside it is read or linked. The installed file itself is never
// changed: the running release must stay whole until the new one is swapped in.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/unique_fd.hpp"
#include "installer/new_file.hpp"

namespace vdk {

class DiskFlush;

struct MatchingFile {
    UniqueFd fd;               // open for reading
    std::uint32_t crc32 = 0;   // of its content, for the archive's own check
};

// The folder that holds `relative` (a cleaned path below the open folder
// `folder`), opened as a path when every step to it is a real folder, and
// the last part of `relative`. Nothing when a step is missing or a link.
std::optional<std::pair<UniqueFd, std::string>> open_parent_below(int folder, const std::filesystem::path& relative);

// The regular file at `relative` below `folder` opened for reading, reached
// through real folders only; nothing when it is anything else.
std::optional<UniqueFd> open_regular_below(int folder, const std::filesystem::path& relative);

// The regular file at `relative` (a cleaned entry name) below the open folder
// `folder`, opened for reading, when every step is a real folder and the last
// a regular file of `size` bytes whose SHA-256 is `sha256`.
std::optional<MatchingFile> open_matching_file(int folder, const std::filesystem::path& relative,
                                               std::uint64_t size, const std::string& sha256);

// Puts the open installed file `file` at `at` (whose name must not exist)
// with the permission bits `mode`: a hard link when linking changes nothing
// about the file (it already has `mode` and no other name) and it lies on
// the same file system, else a copy given `mode`. A copy re-reads the file,
// which may have changed since it was checked: with `sha256` it must still
// have that digest; without, the caller checks the whole result. `flush`,
// when given, learns what was written. Error: the OS cause text, the
// mismatch, or write_new_file's.
std::expected<void, std::string> take_over_file(int file, const NewFile& at, std::string_view shown, mode_t mode,
                                                const std::string* sha256, DiskFlush* flush);

}  // namespace vdk
