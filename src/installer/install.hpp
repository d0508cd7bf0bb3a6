#pragma once
// Puts a downloaded component into the install root: an archive replaces the
// component's folder, any other download is copied to its file path. Both are
// blocking and meant for the flow's pool of blocking work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/archive_format.hpp"
#include "common/byte_source.hpp"
#include "common/file_system_calls.hpp"
#include "installer/archive_notes.hpp"

namespace vdk {

class DiskFlush;
struct StagedTarget;

// An archive unpacked beside its target and not yet in place (see
// install_archive). finish() may run on another thread while the caller goes
// on with other work; dropped unfinished, the unpacked tree is removed and
// the target stays as it was.
class UnpackedArchive {
public:
    // `format` is the archive's kind as the caller knows it (the manifest
    // decided it); nothing is an archive of no known format, refused with
    // "Unknown archive format: <archive>" once the target is emptied.
    static std::expected<UnpackedArchive, std::string> unpack(const std::filesystem::path& archive,
                                                              std::optional<ArchiveFormat> format,
                                                              const std::filesystem::path& target,
                                                              const std::filesystem::path& root,
                                                              const FileSystemCalls& calls = system_calls());
    // The same for a gzip-compressed tar read from `source`, which may wait
    // for its bytes (a download still arriving). A stream that decompresses
    // to more than `tar_limit` bytes is refused there. `writers_made` is
    // called once its disk writers exist (see extract_tar_gz), unless
    // staging fails before.
    static std::expected<UnpackedArchive, std::string> unpack_tar_gz(ByteSource source, std::uint64_t tar_limit,
                                                                     const std::function<void()>& writers_made,
                                                                     const std::filesystem::path& target,
                                                                     const std::filesystem::path& root,
                                                                     const FileSystemCalls& calls = system_calls());
    UnpackedArchive(UnpackedArchive&&) noexcept;
    UnpackedArchive& operator=(UnpackedArchive&&) noexcept;
    ~UnpackedArchive();

    const ArchiveNotes& notes() const { return notes_; }
    // Waits until everything unpacked is on the disk, then swaps it in.
    std::expected<void, std::string> finish();

private:
    using Extracted = std::expected<ArchiveNotes, std::string>;
    // Stages the target (first, so a refusal of the target comes before any
    // other) and fills its staging folder with `extract`.
    static std::expected<UnpackedArchive, std::string> unpack_into_stage(
        const std::filesystem::path& target, const std::filesystem::path& root, const FileSystemCalls& calls,
        const std::function<Extracted(const std::filesystem::path& folder, DiskFlush& flush)>& extract);
    UnpackedArchive(std::unique_ptr<StagedTarget> staged, ArchiveNotes notes);
    std::unique_ptr<StagedTarget> staged_;
    ArchiveNotes notes_;
};

// Unpacks a ZIP or gzip-compressed tar archive (`format`, see
// UnpackedArchive::unpack) so that `target` holds exactly its contents. The
// archive is unpacked beside the target, flushed to the disk and swapped in
// only when complete: on failure the previous installation is left as it
// was. Nothing is written outside `root`. The notes name what the archive
// held but the installation left out or changed, for the caller to report.
std::expected<ArchiveNotes, std::string> install_archive(const std::filesystem::path& archive,
                                                         std::optional<ArchiveFormat> format,
                                                         const std::filesystem::path& target,
                                                         const std::filesystem::path& root,
                                                         const FileSystemCalls& calls = system_calls());

// The same for a file named by its format (".zip", ".tar.gz" or ".tgz", in
// any case), as a publisher's own archives and the tests' are; a download
// is never read this way.
std::expected<ArchiveNotes, std::string> install_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& target,
                                                         const std::filesystem::path& root,
                                                         const FileSystemCalls& calls = system_calls());

// Moves `source` to `destination` (replacing it at once, never leaving half a
// file), keeping its permission bits; copies it only when the two lie on
// different file systems. Nothing is written outside `root`. The source is
// gone afterwards.
std::expected<void, std::string> install_file(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              const std::filesystem::path& root,
                                              const FileSystemCalls& calls = system_calls());

}  // namespace vdk
