#include "installer/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/disk_sync.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "installer/archive_format.hpp"
#include "installer/containment.hpp"
#include "installer/staging.hpp"
#include "installer/tar_extract.hpp"
#include "installer/zip_extract.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Messages name the component's folder, not the hidden folder it was staged in.
std::string naming_target(std::string message, const fs::path& staging, const fs::path& target) {
    const std::string& hidden = staging.native();
    const std::string shown = display(target);
    for (std::size_t at = message.find(hidden); at != std::string::npos; at = message.find(hidden, at + shown.size())) {
        message.replace(at, hidden.size(), shown);
    }
    return message;
}

std::expected<void, std::string> extract(ArchiveFormat format, const fs::path& archive, int fd,
                                         const fs::path& folder) {
    if (format == ArchiveFormat::Zip) return extract_zip(archive, folder);
    // Programs get their mode as they are unpacked (see mark_executables).
    if (auto extracted = extract_tar_gz(fd, folder); !extracted) {
        return std::unexpected("Cannot extract tar.gz: " + extracted.error());
    }
    return {};
}

}  // namespace

std::expected<void, std::string> install_archive(const fs::path& archive, const fs::path& target,
                                                 const fs::path& root, const FileSystemCalls& calls) {
    const std::string shown_target = display(target);
    const auto resolved = resolve_inside_root(target, root);
    if (!resolved) return std::unexpected("Cannot create " + shown_target + ": " + resolved.error());

    // Only a folder (or a link) can be replaced by the component's folder.
    struct stat existing {};
    if (::lstat(resolved->c_str(), &existing) == 0) {
        if (!S_ISDIR(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
            return std::unexpected("Cannot remove " + shown_target + ": " + os_error_text(ENOTDIR));
        }
    } else if (errno != ENOENT) {
        return std::unexpected("Cannot remove " + shown_target + ": " + os_error_text(errno));
    }
    std::error_code error;
    fs::create_directories(resolved->parent_path(), error);
    if (error) return std::unexpected("Cannot create " + shown_target + ": " + os_error_text(error));

    const auto format = archive_format_of(archive);
    if (!format) return std::unexpected("Unknown archive format: " + display(archive));
    const UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected("Cannot open " + display(archive) + ": " + os_error_text(errno));

    auto staging = StagingFolder::create_beside(*resolved);
    if (!staging) return std::unexpected("Cannot create " + shown_target + ": " + staging.error());
    if (auto extracted = extract(*format, archive, fd.get(), staging->path()); !extracted) {
        return std::unexpected(naming_target(extracted.error(), staging->path(), target));
    }
    // The unpacked tree reaches the disk before it is swapped in, and the swap
    // before the flow records the component: after a power cut the folder
    // holds the old release or the new one, never files that are empty.
    if (auto flushed = sync_file_system_of(staging->path(), calls); !flushed) {
        return std::unexpected("Cannot create " + shown_target + ": " + flushed.error());
    }
    if (auto replaced = staging->replace(*resolved, calls); !replaced) {
        return std::unexpected("Cannot remove " + shown_target + ": " + replaced.error());
    }
    if (auto swapped = sync_folder(resolved->parent_path(), calls); !swapped) {
        return std::unexpected("Cannot create " + shown_target + ": " + swapped.error());
    }
    return {};
}

std::expected<void, std::string> install_file(const fs::path& source, const fs::path& destination,
                                              const fs::path& root, const FileSystemCalls& calls) {
    const std::string shown_parent = display(destination.parent_path());
    const auto resolved = resolve_inside_root(destination, root);
    if (!resolved) return std::unexpected("Cannot create dir " + shown_parent + ": " + resolved.error());
    std::error_code error;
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
