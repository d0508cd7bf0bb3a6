/*
 * Clears temp by listing what to keep and removing the rest. expected_downloads turns the pending
 * updates into names, urls, digests and sizes, usable_in_temp checks which of those files on disk
 * still fit, and sweep_temp deletes every other entry. It has to run after the batch, with the
 * updates still pending then, or it would keep files that are no longer needed.
 */
#include "flow/temp_sweep.hpp"

#include <system_error>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"
#include "downloader/resume_record.hpp"
#include "installer/leftovers.hpp"
#include "flow/component_naming.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace fs = std::filesystem;

std::vector<ExpectedDownload> expected_downloads(const std::vector<ComponentUpdate>& pending,
                                                 const LauncherUpdateOutlook& launcher) {
    std::vector<ExpectedDownload> downloads;
    for (const ComponentUpdate& component : pending) {
        // A component the batch refuses never downloads anything.
        if (!check_component_usable(component)) continue;
        downloads.push_back({download_file_name(component), component.download_url,
                             component.sha256, component.size});
    }
    if (launcher.pending) {
        // The url is resolved just as run_maintenance does for the request, because usable_in_temp
        // compares it with the one in the resume record.
        downloads.push_back({std::string(LAUNCHER_DOWNLOAD_NAME), resolve_download_url(launcher.pending->url),
                             launcher.pending->sha256, launcher.pending->size});
    }
    return downloads;
}

std::set<std::string> usable_in_temp(const fs::path& temp, const std::vector<ExpectedDownload>& downloads) {
    std::set<std::string> usable;
    for (const ExpectedDownload& download : downloads) {
        const fs::path file = temp / download.name;
        std::error_code error;
        // symlink_status does not follow links, so a link under an expected name is not kept, and
        // neither is a missing file.
        if (!fs::is_regular_file(fs::symlink_status(file, error))) continue;
        const auto record = load_resume_record(file);
        // Both must match: a record for the same url but an older digest belongs to different
        // content and cannot be continued.
        if (record && record->url == download.url && record->sha256 == download.sha256) {
            usable.insert(download.name);
            usable.insert(resume_record_path(download.name).native());
        } else if (fs::file_size(file, error) == download.size && !error) {
            usable.insert(download.name);
        }
    }
    return usable;
}

asio::awaitable<void> sweep_temp(asio::thread_pool& pool, const std::vector<ComponentUpdate>& pending,
                                 const LauncherUpdateOutlook& launcher) {
    // The list is built before the job starts and moved in by value, so the pool thread does not
    // touch pending or launcher.
    auto job = [temp = temp_dir(), downloads = expected_downloads(pending, launcher),
                judge_launcher = launcher.checked]() -> std::vector<fs::path> {
        std::error_code error;
        // A temp that is a link leads elsewhere: nothing there is the launcher's.
        if (!fs::is_directory(fs::symlink_status(temp, error))) return {};
        std::set<std::string> keep = usable_in_temp(temp, downloads);
        // Without its manifest the launcher's expected digest is unknown, so its file and record
        // are kept whatever they hold.
        if (!judge_launcher) {
            const std::string launcher_name(LAUNCHER_DOWNLOAD_NAME);
            keep.insert(launcher_name);
            keep.insert(resume_record_path(launcher_name).native());
        }
        return remove_entries_in(temp, [&keep](std::string_view name) { return !keep.contains(std::string(name)); });
    };
    auto removed = co_await run_blocking(pool, std::move(job));
    if (!removed) co_return;
    for (const fs::path& path : *removed) {
        log::get(log::MAIN).info("Removed {}: no pending update can use it", display(path));
    }
}

}  // namespace vdk
