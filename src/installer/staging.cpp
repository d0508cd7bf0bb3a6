#include "installer/staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "common/sibling_names.hpp"
#include "common/text.hpp"

namespace vdk {

namespace fs = std::filesystem;

void remove_tree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!error || !fs::is_directory(fs::symlink_status(path, error))) return;
    // A folder without write or search permission cannot be emptied: open
    // each one up (never through a link) and try once more.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path, error);
}

std::expected<StagingFolder, std::string> StagingFolder::create_beside(const fs::path& target) {
    // mkdir, not mkdtemp: the folder becomes the component's folder and gets
    // the mode any new folder gets (0777 less the umask), not 0700.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = target.parent_path() / (staging_sibling_prefix(target) + std::to_string(random()));
        if (::mkdir(candidate.c_str(), 0777) == 0) return StagingFolder(candidate);
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    return std::unexpected(os_error_text(EEXIST));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StagingFolder::~StagingFolder() {
    if (!path_.empty()) remove_tree(path_);
}

std::expected<void, std::string> StagingFolder::move_in(const fs::path& target, const FileSystemCalls& calls) {
    if (calls.rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));
    path_.clear();
    return {};
}

std::expected<void, std::string> StagingFolder::replace(const fs::path& target, const FileSystemCalls& calls) {
    // Exchanging the two names keeps the component whole at every moment.
    if (calls.renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
    if (errno == ENOENT) return move_in(target, calls);
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(os_error_text(errno));

    // File systems (or kernels) without an exchange: move the old one aside,
    // then the new one in. A kernel without the call says so before it looks
    // at the names, so the target may not exist at all.
    const fs::path aside = path_.native() + "-previous";
    if (calls.rename(target.c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT) return move_in(target, calls);
        return std::unexpected(os_error_text(errno));
    }
    if (calls.rename(path_.c_str(), target.c_str()) != 0) {
        const std::string cause = os_error_text(errno);
        if (calls.rename(aside.c_str(), target.c_str()) != 0) {
            // The previous installation stays whole where it was moved, and
            // the message says where, rather than it being lost silently.
            const std::string back = os_error_text(errno);
            return std::unexpected(cause + "; the previous installation could not be put back from " +
                                   display(aside) + ": " + back);
        }
        return std::unexpected(cause);
    }
    remove_tree(aside);
    path_.clear();
    return {};
}

}  // namespace vdk
