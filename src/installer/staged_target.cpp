#include "installer/staged_target.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/disk_sync.hpp"
#include "common/text.hpp"
#include "installer/containment.hpp"

namespace vdk {

namespace fs = std::filesystem;

std::expected<StagedTarget, std::string> stage_target(const fs::path& target, const fs::path& root,
                                                      const FileSystemCalls& calls) {
    const std::string shown = display(target);
    const auto resolved = resolve_inside_root(target, root);
    if (!resolved) return std::unexpected("Cannot create " + shown + ": " + resolved.error());

    // Only a folder (or a link) can be replaced by the component's folder.
    struct stat existing {};
    if (::lstat(resolved->c_str(), &existing) == 0) {
        if (!S_ISDIR(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
            return std::unexpected("Cannot remove " + shown + ": " + os_error_text(ENOTDIR));
        }
    } else if (errno != ENOENT) {
        return std::unexpected("Cannot remove " + shown + ": " + os_error_text(errno));
    }
    std::error_code error;
    fs::create_directories(resolved->parent_path(), error);
    if (error) return std::unexpected("Cannot create " + shown + ": " + os_error_text(error));

    auto staging = StagingFolder::create_beside(*resolved);
    if (!staging) return std::unexpected("Cannot create " + shown + ": " + staging.error());
    DiskFlush flush(staging->path(), calls);
    return StagedTarget{*resolved, shown, std::move(*staging), std::move(flush), &calls};
}

std::expected<void, std::string> commit_staged(StagedTarget& staged) {
    // The unpacked tree reaches the disk before it is swapped in, and the swap
    // before the flow records the component: after a power cut the folder
    // holds the old release or the new one, never files that are empty.
    if (auto flushed = staged.flush.wait(); !flushed) {
        return std::unexpected("Cannot create " + staged.shown + ": " + naming_target(flushed.error(), staged));
    }
    if (auto replaced = staged.staging.replace(staged.resolved, *staged.calls); !replaced) {
        return std::unexpected("Cannot remove " + staged.shown + ": " + replaced.error());
    }
    if (auto swapped = sync_folder(staged.resolved.parent_path(), *staged.calls); !swapped) {
        return std::unexpected("Cannot create " + staged.shown + ": " + swapped.error());
    }
    return {};
}

std::string naming_target(std::string message, const StagedTarget& staged) {
    const std::string& hidden = staged.staging.path().native();
    const std::string& shown = staged.shown;
    for (std::size_t at = message.find(hidden); at != std::string::npos; at = message.find(hidden, at + shown.size())) {
        message.replace(at, hidden.size(), shown);
    }
    return message;
}

}  // namespace vdk
