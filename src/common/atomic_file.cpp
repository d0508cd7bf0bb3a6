/*
 * Replaces files whole by filling a temporary sibling and renaming it over the target. Writing and
 * copying both create the sibling first and then hand it to one shared commit step, even when
 * filling it failed, so that cleanup happens in a single place. Moving tries a plain rename and
 * falls back to the copy only across file systems.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "common/disk_sync.hpp"
#include "common/read_all.hpp"
#include "common/sibling_names.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// A hidden sibling of `target`, created exclusively.
struct TempFile {
    fs::path path;
    UniqueFd fd;
};

// The sibling shares the target's folder because rename works only within one file system. The
// process id separates processes and the atomic counter separates threads; a name left over from
// an earlier run gives EEXIST, and the next number is tried, up to 100 times.
std::expected<TempFile, std::string> create_sibling(const fs::path& target, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = target.parent_path() / (temp_sibling_prefix(target) + std::to_string(::getpid()) +
                                                     "-" + std::to_string(counter++));
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return TempFile{std::move(candidate), UniqueFd(fd)};
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    return std::unexpected(os_error_text(EEXIST));
}

// Flushes, closes and renames the temporary file into place; removes it on any failure.
std::expected<void, std::string> commit(TempFile& temp, const fs::path& target,
                                        std::expected<void, std::string> written, const FileSystemCalls& calls) {
    // Each step runs only if the ones before it succeeded, so the first error is the one reported
    // and a failed flush never reaches the rename.
    if (written && calls.fsync(temp.fd.get()) != 0) written = std::unexpected(os_error_text(errno));
    // release() gives up ownership first, so the descriptor is not closed twice; close is checked
    // because it can report a late write error.
    if (written && ::close(temp.fd.release()) != 0) written = std::unexpected(os_error_text(errno));
    if (written && calls.rename(temp.path.c_str(), target.c_str()) != 0) {
        written = std::unexpected(os_error_text(errno));
    }
    if (!written) {
        temp.fd.reset();
        ::unlink(temp.path.c_str());
        return written;
    }
    // The rename has already happened here: an error from this sync leaves the new content at the
    // target.
    return sync_folder(target.parent_path(), calls);
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& target,
                                                       std::string_view content, mode_t mode,
                                                       const FileSystemCalls& calls) {
    auto temp = create_sibling(target, mode);
    if (!temp) return std::unexpected(temp.error());
    return commit(*temp, target, write_all(temp->fd.get(), content.data(), content.size(), calls), calls);
}

std::expected<void, std::string> copy_file_atomically(const fs::path& source,
                                                      const fs::path& target, mode_t mode,
                                                      const FileSystemCalls& calls) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(os_error_text(errno));
    auto temp = create_sibling(target, mode);
    if (!temp) return std::unexpected(temp.error());

    std::expected<void, std::string> copied;
    std::vector<char> buffer(1 << 18);
    while (copied) {
        const auto got = read_some(in.get(), buffer.data(), buffer.size());
        if (!got) {
            copied = std::unexpected(os_error_text(got.error()));
        } else if (*got == 0) {
            break;
        } else {
            copied = write_all(temp->fd.get(), buffer.data(), *got, calls);
        }
    }
    // The umask limited the mode given to open: 0755 under umask 077 made 0700. This sets the
    // exact bits before the file becomes visible under its final name.
    if (copied && ::fchmod(temp->fd.get(), mode) != 0) copied = std::unexpected(os_error_text(errno));
    return commit(*temp, target, std::move(copied), calls);
}

std::expected<void, std::string> move_file_atomically(const fs::path& source, const fs::path& target,
                                                      const FileSystemCalls& calls) {
    if (auto synced = sync_file(source, calls); !synced) return synced;
    if (calls.rename(source.c_str(), target.c_str()) == 0) return sync_folder(target.parent_path(), calls);
    // Any other rename error is final; only EXDEV, a target on another file system, leads to the
    // copy.
    if (errno != EXDEV) return std::unexpected(os_error_text(errno));

    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    // The mask keeps the permission bits and drops the file type, set-id and sticky bits.
    if (auto copied = copy_file_atomically(source, target, info.st_mode & 0777, calls); !copied) return copied;
    ::unlink(source.c_str());
    return {};
}

}  // namespace vdk
