/*
 * Installing an archive has two halves: it is unpacked into a staging folder, and finish later
 * commits that stage to the target. A file on disk and a byte source share unpack_into_stage and
 * differ only in the extraction step passed to it. install_archive runs both halves in a row. A
 * single file takes a path of its own: its destination is resolved inside the root and the file is
 * moved there. Failures come back as text, except that finishing twice throws.
 */
#include "installer/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <span>
#include <system_error>

#include "common/archive_format.hpp"
#include "common/atomic_file.hpp"
#include "common/fatal.hpp"
#include "common/read_all.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "installer/containment.hpp"
#include "installer/staged_target.hpp"
#include "installer/tar_extract.hpp"
#include "installer/zip_extract.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Programs get their mode as they are unpacked, in one pass over the tree.
std::expected<ArchiveNotes, std::string> extract_tar(ByteSource source, std::uint64_t tar_limit,
                                                     const std::function<void()>& writers_made,
                                                     const fs::path& folder, DiskFlush& flush) {
    auto extracted = extract_tar_gz(std::move(source), folder, flush, tar_limit, writers_made);
    if (!extracted) return std::unexpected("Cannot extract tar.gz: " + extracted.error());
    return extracted;
}

// The source borrows the descriptor and does not close it, so the descriptor must stay open while
// the source is read. unpack sees to this by holding its UniqueFd until the extraction has
// returned.
ByteSource file_source(int fd) {
    return [fd](std::span<unsigned char> into) -> std::expected<std::size_t, std::string> {
        auto got = read_some(fd, into.data(), into.size());
        if (!got) return std::unexpected(os_error_text(got.error()));
        return *got;
    };
}

std::expected<ArchiveNotes, std::string> extract(ArchiveFormat format, const fs::path& archive, int fd,
                                                 const fs::path& folder, DiskFlush& flush) {
    // The ZIP extractor is given the path, the tar one reads through the open descriptor. An
    // archive on disk gets the largest 64-bit number as its limit, which amounts to none, and no
    // callback for when the writers are made.
    if (format == ArchiveFormat::Zip) return extract_zip(archive, folder, flush);
    return extract_tar(file_source(fd), std::numeric_limits<std::uint64_t>::max(), {}, folder, flush);
}

}  // namespace

UnpackedArchive::UnpackedArchive(std::unique_ptr<StagedTarget> staged, ArchiveNotes notes)
    : staged_(std::move(staged)), notes_(std::move(notes)) {}
// These are defaulted here, where StagedTarget is a complete type, because unique_ptr needs that
// to destroy it. A moved-from object has no stage left, so calling finish on it throws.
UnpackedArchive::UnpackedArchive(UnpackedArchive&&) noexcept = default;
UnpackedArchive& UnpackedArchive::operator=(UnpackedArchive&&) noexcept = default;
UnpackedArchive::~UnpackedArchive() = default;

std::expected<UnpackedArchive, std::string> UnpackedArchive::unpack(const fs::path& archive,
                                                                    std::optional<ArchiveFormat> format,
                                                                    const fs::path& target, const fs::path& root,
                                                                    const FileSystemCalls& calls) {
    return unpack_into_stage(target, root, calls, [&](const fs::path& folder, DiskFlush& flush) -> Extracted {
        // The format is checked inside the extraction step, so an unknown one is reported only
        // after staging has worked, and its message passes through naming_target like any other
        // extraction error.
        if (!format) return std::unexpected("Unknown archive format: " + display(archive));
        const UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return std::unexpected("Cannot open " + display(archive) + ": " + os_error_text(errno));
        return extract(*format, archive, fd.get(), folder, flush);
    });
}

std::expected<UnpackedArchive, std::string> UnpackedArchive::unpack_tar_gz(ByteSource source, std::uint64_t tar_limit,
                                                                           const std::function<void()>& writers_made,
                                                                           const fs::path& target,
                                                                           const fs::path& root,
                                                                           const FileSystemCalls& calls) {
    // The step moves the source away, so it can run only once, and unpack_into_stage calls it at
    // most once. When staging fails it is not called at all, and the source stays unread.
    return unpack_into_stage(target, root, calls, [&](const fs::path& folder, DiskFlush& flush) -> Extracted {
        return extract_tar(std::move(source), tar_limit, writers_made, folder, flush);
    });
}

std::expected<UnpackedArchive, std::string> UnpackedArchive::unpack_into_stage(
    const fs::path& target, const fs::path& root, const FileSystemCalls& calls,
    const std::function<Extracted(const fs::path& folder, DiskFlush& flush)>& extract) {
    auto staged = stage_target(target, root, calls);
    if (!staged) return std::unexpected(staged.error());
    // The extractor gets the staging path, not the target, and the flush that belongs to the
    // stage, so commit_staged later receives both together.
    auto extracted = extract(staged->staging.path(), staged->flush);
    // On this return the local stage is destroyed without having been committed.
    if (!extracted) return std::unexpected(naming_target(extracted.error(), *staged));
    // The stage moves to the heap with its flush, so the result can be handed around, even to
    // another thread, before finish is called.
    return UnpackedArchive(std::make_unique<StagedTarget>(std::move(*staged)), std::move(*extracted));
}

std::expected<void, std::string> UnpackedArchive::finish() {
    // The stage is gone after the first finish, whether that worked or not. A second call is a
    // mistake in the calling code and not a failed install, hence the exception instead of an
    // error text.
    if (!staged_) throw Fatal("an unpacked archive finished twice");
    // The result is kept in a local so that the stage can be dropped before returning. A failed
    // commit cannot be tried again on this object; the archive has to be unpacked anew.
    auto committed = commit_staged(*staged_);
    // The previous installation (or the unfinished new one) goes now, on
    // the thread that finishes, not on whichever thread drops this object.
    staged_.reset();
    return committed;
}

std::expected<ArchiveNotes, std::string> install_archive(const fs::path& archive, std::optional<ArchiveFormat> format,
                                                         const fs::path& target, const fs::path& root,
                                                         const FileSystemCalls& calls) {
    auto unpacked = UnpackedArchive::unpack(archive, format, target, root, calls);
    if (!unpacked) return std::unexpected(unpacked.error());
    if (auto finished = unpacked->finish(); !finished) return std::unexpected(finished.error());
    // finish drops only the stage, so the notes from the extraction can still be read here.
    return unpacked->notes();
}

std::expected<ArchiveNotes, std::string> install_archive(const fs::path& archive, const fs::path& target,
                                                         const fs::path& root, const FileSystemCalls& calls) {
    // If no format is recognised, the empty value is passed on and unpack turns it into the
    // "Unknown archive format" error.
    return install_archive(archive, archive_format_of(archive), target, root, calls);
}

std::expected<void, std::string> install_file(const fs::path& source, const fs::path& destination,
                                              const fs::path& root, const FileSystemCalls& calls) {
    const std::string shown_parent = display(destination.parent_path());
    // Resolved before any folder is made: create_directories follows links, so with the unresolved
    // path it could create folders outside the root. The messages show the destination as the
    // caller gave it, not the resolved path.
    const auto resolved = resolve_inside_root(destination, root);
    if (!resolved) return std::unexpected("Cannot create dir " + shown_parent + ": " + resolved.error());
    std::error_code error;
    // Parents that already exist are no error, and with the error_code overload a failure is
    // returned as text instead of being thrown as a filesystem_error.
    fs::create_directories(resolved->parent_path(), error);
    if (error) return std::unexpected("Cannot create dir " + shown_parent + ": " + os_error_text(error));

    // The download is moved, not copied: it lies in the install root's temp
    // folder, on the destination's file system, so one rename puts it in
    // place without a second full write. A reader of the old file keeps the
    // old bytes, and only across file systems is it copied after all.
    if (auto moved = move_file_atomically(source, *resolved, calls); !moved) {
        return std::unexpected("Cannot copy " + display(source) + " to " + display(destination) + ": " +
                               moved.error());
    }
    return {};
}

}  // namespace vdk
