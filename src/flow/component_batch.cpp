/*
 * Works through the pending components in order and tries the sources of each in turn: a kept
 * download, a delta, a differential update, then the whole file. A failed delta or differential
 * attempt is logged and falls through to the next way, while an unusable entry, a lack of room, a
 * failed whole download or a failed installation ends the batch. File work runs on the pool, and
 * the coroutine waits for its result before the next step. One BatchProgress carries the bar's
 * figures from component to component; the delta and differential ways adjust it themselves.
 */
#include "flow/component_batch.hpp"

#include <chrono>
#include <numeric>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "config/paths.hpp"
#include "downloader/download.hpp"
#include "flow/component_naming.hpp"
#include "flow/differential_update.hpp"
#include "flow/download_log.hpp"
#include "flow/state_saving.hpp"
#include "installer/install.hpp"
#include "flow/delta_update.hpp"
#include "flow/disk_room.hpp"
#include "flow/kept_download.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

asio::awaitable<std::expected<void, std::string>> install_component(asio::thread_pool& pool,
                                                                    const ComponentUpdate& component,
                                                                    fs::path download) {
    const fs::path root = install_dir();
    const fs::path target = root / component.destination;
    const bool archive = component.kind != ComponentKind::File;
    // The job is named rather than written inside the co_await: GCC 12
    // destroys a capturing lambda there twice.
    auto install = [download, target, root, archive]() -> std::expected<ArchiveNotes, std::string> {
        if (archive) return install_archive(download, target, root);
        if (auto moved = install_file(download, target, root); !moved) return std::unexpected(moved.error());
        // A plain file has no entries that could be left out, so default notes are returned to
        // give both kinds the same result type.
        return ArchiveNotes{};
    };
    auto installed = co_await run_blocking(pool, std::move(install));
    if (!installed) co_return std::unexpected(installed.error());
    // An archive installs even when some entries could not be kept; the log
    // names them so an incomplete component is seen.
    for (const std::string& line : omission_lines(*installed)) {
        log::get(log::INSTALLER).warn("{}: {}", component.id, line);
    }
    co_return std::expected<void, std::string>{};
}

// The folder or file now holds exactly what the manifest's digest names.
void record_component(LocalState& state, const fs::path& state_file, const ComponentUpdate& component) {
    // Replaces the entry of the earlier release. A later run looks for a delta by comparing its
    // starting digest with this one, so the entry may change only after the installation has
    // succeeded.
    state.components[component.id] = ComponentState{component.version, component.sha256};
    save_state_or_warn(state, state_file);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> update_components(
    SharedStatus status, HttpClient& client, asio::thread_pool& pool,
    const std::vector<ComponentUpdate>& pending, LocalState& state, fs::path state_file) {
    // The total starts as the sum of the manifest sizes: components of 100 and 50 bytes give 150.
    // The initial value is a 64-bit zero because accumulate() sums in that value's type, and a
    // plain 0 would sum in int.
    BatchProgress batch{status, 0, std::accumulate(pending.begin(), pending.end(), std::uint64_t{0},
                                                   [](std::uint64_t sum, const ComponentUpdate& c) {
                                                       return sum + c.size;
                                                   })};
    auto& log = log::get(log::MAIN);
    for (const ComponentUpdate& component : pending) {
        log.info("Pending {} {} ({} bytes)", component.id, component.version, component.size);
    }

    for (std::size_t i = 0; i < pending.size(); ++i) {
        const ComponentUpdate& component = pending[i];
        const std::string name = display_name(component.id);
        // id and destination become paths: a bad one is refused before
        // anything of the component touches the disk.
        if (auto usable = check_component_usable(component); !usable) {
            co_return std::unexpected("Failed to install " + name + ": " + usable.error());
        }

        const std::string downloading =
            "Downloading " + name + " (" + std::to_string(i + 1) + "/" + std::to_string(pending.size()) + ")...";
        status->set_status(downloading);
        const fs::path download = temp_dir() / download_file_name(component);
        // The file name is derived from the component alone, so a file left by an earlier start is
        // looked for under the same name. A kept file skips the three ways of fetching below and
        // goes straight to installation.
        const bool kept = co_await use_kept_download(pool, download, component.size, component.sha256, component.id);
        if (const auto delta = kept ? std::nullopt : delta_from_installed(component, state)) {
            auto updated = co_await update_by_delta(client, pool, component, *delta, batch);
            if (updated) {
                record_component(state, state_file, component);
                // update_by_delta() has already moved the batch's figures, so the addition at the
                // end of the loop must not run as well.
                continue;
            }
            log.warn("Delta update of {} not used: {}", component.id, updated.error());
            // The failed attempt may have got as far as showing the installing text, so the
            // download text is put back.
            status->set_status(downloading);
        }
        if (!kept && differential_update_possible(component, state)) {
            auto updated = co_await update_differentially(client, pool, component, batch);
            if (updated) {
                record_component(state, state_file, component);
                continue;
            }
            log.warn("Differential update of {} not used: {}", component.id, updated.error());
            status->set_status(downloading);
        }
        // Built only now because earlier components may have changed both figures: a delta or
        // differential update replaces a component's size in the total with the bytes it planned.
        CumulativeProgress progress(status, batch.finished, batch.total);
        if (kept) {
            // Nothing is fetched for a kept file, so its whole share of the bar is reported in one
            // step.
            progress(component.size, component.size);
        } else {
            // Checked only ahead of a whole download; a kept file and the two smaller ways do not
            // pass here.
            if (auto room = co_await check_disk_room(client, component, download); !room) {
                co_return std::unexpected(std::move(room.error()));
            }
            const DownloadTimer download_timer;
            auto downloaded = co_await download_file(client, component.download_url, download, component.sha256,
                                                     component.size, LoggedProgress(component.id, std::move(progress)));
            if (!downloaded) co_return std::unexpected("Failed to download " + name + ": " + downloaded.error());
            download_timer.finished(component.id, download, downloaded->resumed);
        }

        status->set_status("Installing " + name + "...");
        const auto install_started = std::chrono::steady_clock::now();
        auto installed = co_await install_component(pool, component, download);
        if (!installed) co_return std::unexpected("Failed to install " + name + ": " + installed.error());
        log.info("Installed {} in {:.2f} s", component.id,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - install_started).count());

        // Recorded before the download is removed: if the run ends between the two steps, the
        // state already names the installed release and only a spare file is left.
        record_component(state, state_file, component);

        auto remove_download = [download] {
            std::error_code ignored;
            // The component is installed and recorded by now, so a file that cannot be removed
            // does not fail the batch.
            fs::remove(download, ignored);
        };
        co_await run_blocking(pool, std::move(remove_download));
        batch.finished += component.size;
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace vdk
