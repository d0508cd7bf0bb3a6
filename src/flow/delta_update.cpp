/*
 * Brings an installed component up to date from a delta against the release recorded in the local
 * state. The batch first asks delta_from_installed for a delta that fits, then hands it to
 * update_by_delta, which downloads it, checks its length and builds the new tree or file on the
 * pool. A failure comes back as text and the batch tries another way, so the shared progress
 * counters change only on success. Recording the new version is left to the caller.
 */
#include "flow/delta_update.hpp"

#include <algorithm>
#include <filesystem>

#include "common/archive_format.hpp"
#include "common/blocking.hpp"
#include "common/log.hpp"
#include "config/paths.hpp"
#include "downloader/download.hpp"
#include "downloader/resume_record.hpp"
#include "flow/component_naming.hpp"
#include "flow/disk_room.hpp"
#include "flow/download_log.hpp"
#include "incremental/delta_install.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

template <class T>
using Result = std::expected<T, std::string>;

bool is_archive(const ComponentUpdate& component) { return component.kind != ComponentKind::File; }

std::optional<ArchiveFormat> format_of(const ComponentUpdate& component) {
    return archive_format_of(component.kind);
}

// Blocking, so it runs inside the pool job of update_by_delta. That function has already refused a
// delta without a tree, so the empty fallback below is not reached from there.
Result<DeltaCounts> apply(const ComponentUpdate& component, const ComponentDeltaReference& reference,
                          const ComponentTempFiles& files, const FileSystemCalls& calls) {
    const fs::path root = install_dir();
    const fs::path target = root / component.destination;
    // The space check of the whole download does not cover what a delta
    // builds: the new tree's files are counted before the first is written.
    const DeltaSourceFile delta{files.delta, reference.tree.value_or(std::string()), check_room};
    // The dereference relies on delta_from_installed having turned away archive kinds that have no
    // format.
    if (is_archive(component)) return install_archive_by_delta(delta, target, root, *format_of(component), calls);
    return install_file_by_delta(delta, target, root, files.delta_tree, calls);
}

}  // namespace

// Matches on the recorded digest, not the version: a delta fits only the exact bytes it was made
// from. A component that was never recorded gets none.
std::optional<ComponentDeltaReference> delta_from_installed(const ComponentUpdate& component,
                                                            const LocalState& state) {
    const auto recorded = state.components.find(component.id);
    if (recorded == state.components.end()) return std::nullopt;
    const auto delta = std::find_if(component.deltas.begin(), component.deltas.end(),
                                    [&](const ComponentDeltaReference& d) { return d.from == recorded->second.sha256; });
    if (delta == component.deltas.end()) return std::nullopt;
    if (is_archive(component) && !format_of(component)) return std::nullopt;
    std::error_code error;
    // The state may name a component that is gone from the disk, so the target is looked at too.
    // Links are not followed: a link to a folder does not count as a folder. On an error the
    // status matches neither kind, which also ends in no delta, so the error code needs no test.
    const auto installed = fs::symlink_status(install_dir() / component.destination, error);
    if (is_archive(component) ? !fs::is_directory(installed) : !fs::is_regular_file(installed)) return std::nullopt;
    return *delta;
}

asio::awaitable<std::expected<void, std::string>> update_by_delta(HttpClient& client, asio::thread_pool& pool,
                                                                  const ComponentUpdate& component,
                                                                  const ComponentDeltaReference& delta,
                                                                  BatchProgress& progress,
                                                                  const ComponentTempFiles& files,
                                                                  const FileSystemCalls& calls) {
    // A delta whose result the manifest does not bind could build any tree.
    if (!delta.tree) co_return std::unexpected(std::string("the manifest names no tree for the delta"));
    // From here on the bar counts the delta in place of the component.
    const std::uint64_t batch_total = progress.total - std::min(progress.total, component.size) + delta.size;
    // With a total of 1000, a component of 400 and a delta of 50, the bar runs to 650. The min
    // above keeps the unsigned subtraction from wrapping when the component's size exceeds the
    // total.
    ProgressCallback shown =
        LoggedProgress(component.id, CumulativeProgress(progress.status, progress.finished, batch_total));
    const fs::path& file = files.delta;
    const DownloadTimer timer;
    auto downloaded = co_await download_file(client, resolve_download_url(delta.url), file, delta.sha256,
                                             delta.size, std::move(shown),
                                             logged_events(component.id + " delta", progress.status));
    if (!downloaded) {
        // The whole download follows; a part of the delta would only linger.
        auto forget = [file] {
            std::error_code ignored;
            fs::remove(file, ignored);
            remove_resume_record(file);
        };
        co_await run_blocking(pool, std::move(forget));
        co_return std::unexpected("the delta: " + downloaded.error());
    }
    timer.finished(component.id + " delta", file, *downloaded);

    progress.status->set_status(installing_status(component.id));
    auto build = [&component, &delta, &files, &calls]() -> Result<DeltaCounts> {
        const fs::path& file = files.delta;
        std::error_code error;
        const auto size = fs::file_size(file, error);
        // The result starts as the size error and is replaced only when the length could be read
        // and matches, so nothing is built from a file of another length.
        Result<DeltaCounts> result = std::unexpected("the delta has " + std::to_string(size) +
                                                     " bytes, the manifest says " + std::to_string(delta.size));
        if (!error && size == delta.size) result = apply(component, delta, files, calls);
        // The delta goes whether or not the build succeeded; a failed removal does not alter the
        // result.
        fs::remove(file, error);
        return result;
    };
    auto built = co_await run_blocking(pool, std::move(build));
    if (!built) co_return std::unexpected(built.error());
    // Taken over only now: after a failed delta the next way still counts the component at its
    // full size. Total and finished must change together, both by the delta's size, or the bar
    // would not end at its full length.
    progress.total = batch_total;
    progress.finished += delta.size;
    log::get(log::MAIN).info("Updated {} by delta: {} files reused, {} patched, {} added; {} of {} bytes fetched",
                             component.id, built->reused, built->patched, built->added, delta.size, component.size);
    co_return Result<void>{};
}

}  // namespace vdk
