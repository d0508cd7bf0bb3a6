#pragma once
// Builds a component's new release from the installed one and a delta file:
// entries the delta does not name are taken over as installed, the others
// reused from another old path, patched from an old file or added from the
// delta. Taking over is a hard link only where nothing about the file
// changes, a copy otherwise; no file of the installed release is ever opened
// for writing. The result must have the listing digest the delta names, so a
// file changed locally, a wrong patch or a lying delta all end there.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/archive_format.hpp"
#include "common/file_system_calls.hpp"

namespace vdk {

// Asked once the delta is read and before anything is written, with the
// bytes the new tree adds at most; its error ends the install.
using RoomCheck = std::function<std::expected<void, std::string>(std::uint64_t needed)>;

// The delta file and what it must build.
struct DeltaSourceFile {
    std::filesystem::path path;
    std::string release_tree;  // the digest of the release's tree listing
    RoomCheck room;            // none: no check
};

struct DeltaCounts {
    std::size_t reused = 0;   // files taken over from the installed release
    std::size_t patched = 0;
    std::size_t added = 0;
};

// Replaces the folder `target` (an archive component of `format`) with the
// new release, built beside it and flushed and swapped in through `calls`
// as a full install is. Error: why; the installed folder is then as it was.
std::expected<DeltaCounts, std::string> install_archive_by_delta(const DeltaSourceFile& delta,
                                                                 const std::filesystem::path& target,
                                                                 const std::filesystem::path& root,
                                                                 ArchiveFormat format,
                                                                 const FileSystemCalls& calls = system_calls());

// Replaces the file component at `destination` (a tree of one file, named by
// its last part), building the new file in `work`, a folder of the caller's
// that this removes again, and moving it into place through `calls`.
std::expected<DeltaCounts, std::string> install_file_by_delta(const DeltaSourceFile& delta,
                                                              const std::filesystem::path& destination,
                                                              const std::filesystem::path& root,
                                                              const std::filesystem::path& work,
                                                              const FileSystemCalls& calls = system_calls());

}  // namespace vdk
