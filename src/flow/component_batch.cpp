#include "flow/component_batch.hpp"

#include <chrono>
#include <numeric>
#include <optional>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "config/paths.hpp"
#include "downloader/download.hpp"
#include "flow/component_index.hpp"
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

using Outcome = std::expected<void, std::string>;
using Seconds = std::expected<double, std::string>;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An archive is installed whatever entries could not be kept; the log names
// them so an incomplete component is seen.
void log_omissions(const ComponentUpdate& component, const ArchiveNotes& notes) {
    for (const std::string& line : omission_lines(notes)) {
        log::get(log::INSTALLER).warn("{}: {}", component.id, line);
    }
}

// The folder or file now holds exactly what the manifest's digest names.
void record_component(LocalState& state, const fs::path& state_file, const ComponentUpdate& component,
                      const FileSystemCalls& calls) {
    state.components[component.id] = ComponentState{component.version, component.sha256};
    save_state_or_warn(state, state_file, calls);
}

// A component whose files are written but still on their way to the disk:
// the flush and the swap run on the pool while the next component
// downloads, and the component is recorded only once they have ended.
struct Finishing {
    const ComponentUpdate* component;
    fs::path download;
    double unpack_seconds;
    BackgroundJob<Seconds> job;
};

class Batch {
public:
    Batch(SharedStatus status, HttpClient& client, asio::thread_pool& pool, const std::vector<ComponentUpdate>& pending,
          LocalState& state, fs::path state_file, const FileSystemCalls& calls)
        : status_(status), client_(client), pool_(pool), pending_(pending), state_(state),
          state_file_(std::move(state_file)), calls_(calls),
          progress_{status, 0, std::accumulate(pending.begin(), pending.end(), std::uint64_t{0},
                                               [](std::uint64_t sum, const ComponentUpdate& c) {
                                                   return sum + c.size;
                                               })} {}

    asio::awaitable<Outcome> run() {
        auto& log = log::get(log::MAIN);
        for (const ComponentUpdate& component : pending_) {
            log.info("Pending {} {} ({} bytes)", component.id, component.version, component.size);
        }
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            auto updated = co_await update(i);
            // The component still on its way to the disk is recorded (or
            // fails the batch) before any later failure is told.
            auto settled = co_await settle();
            if (!settled) co_return settled;
            if (!updated) co_return updated;
        }
        co_return co_await settle();
    }

private:
    // Waits for the component still being flushed and records it.
    asio::awaitable<Outcome> settle() {
        if (!finishing_) co_return Outcome{};
        Finishing done = std::move(*finishing_);
        finishing_.reset();
        auto finished = co_await done.job.wait();
        const ComponentUpdate& component = *done.component;
        if (!finished) {
            co_return std::unexpected(install_failure(component.id, finished.error()));
        }
        co_await installed(component, std::move(done.download), done.unpack_seconds + *finished);
        co_return Outcome{};
    }

    // The component is in place and on the disk: it is recorded and its download goes.
    asio::awaitable<void> installed(const ComponentUpdate& component, fs::path download, double seconds) {
        log::get(log::MAIN).info("Installed {} in {:.2f} s", component.id, seconds);
        record_component(state_, state_file_, component, calls_);
        auto remove = [download] {
            std::error_code ignored;
            fs::remove(download, ignored);
        };
        co_await run_blocking(pool_, std::move(remove));
    }

    asio::awaitable<Outcome> update(std::size_t i) {
        auto& log = log::get(log::MAIN);
        const ComponentUpdate& component = pending_[i];
        const std::string name = display_name(component.id);
        // id and destination become paths: a bad one is refused before
        // anything of the component touches the disk.
        if (auto usable = check_component_usable(component); !usable) {
            co_return std::unexpected(install_failure(component.id, usable.error()));
        }

        const std::string downloading =
            "Downloading " + name + " (" + std::to_string(i + 1) + "/" + std::to_string(pending_.size()) + ")...";
        status_->set_status(downloading);
        const fs::path download = temp_dir() / download_file_name(component);
        const bool kept = co_await use_kept_download(pool_, download, component.size, component.sha256, component.id);
        const auto delta = kept ? std::nullopt : delta_from_installed(component, state_);
        const bool differential = !kept && differential_update_possible(component, state_);
        // These ways build in the install root at once: the component before
        // must be in place first.
        if (delta || differential) {
            if (auto settled = co_await settle(); !settled) co_return settled;
        }
        if (delta) {
            auto updated = co_await update_by_delta(client_, pool_, component, *delta, progress_);
            if (updated) {
                record_component(state_, state_file_, component, calls_);
                co_return Outcome{};
            }
            log.warn("Delta update of {} not used: {}", component.id, updated.error());
            status_->set_status(downloading);
        }
        // The index is fetched once: the differential way and the space check
        // of a whole download both read it.
        std::optional<std::expected<ZipIndex, std::string>> index;
        if (differential) {
            index = co_await fetch_component_index(client_, *component.index);
            Outcome updated;
            if (*index) {
                updated = co_await update_differentially(client_, pool_, component, **index, progress_);
            } else {
                updated = std::unexpected(index->error());
            }
            if (updated) {
                record_component(state_, state_file_, component, calls_);
                co_return Outcome{};
            }
            log.warn("Differential update of {} not used: {}", component.id, updated.error());
            status_->set_status(downloading);
        }
        CumulativeProgress progress(status_, progress_.finished, progress_.total);
        if (kept) {
            progress(component.size, component.size);
        } else {
            const auto* fetched = index ? &*index : nullptr;
            if (auto room = co_await check_disk_room(client_, component, download, fetched); !room) {
                co_return std::unexpected(std::move(room.error()));
            }
            const DownloadTimer download_timer;
            auto downloaded = co_await download_file(client_, component.download_url, download, component.sha256,
                                                     component.size, LoggedProgress(component.id, std::move(progress)));
            if (!downloaded) co_return std::unexpected("Failed to download " + name + ": " + downloaded.error());
            download_timer.finished(component.id, download, downloaded->resumed);
        }
        if (auto settled = co_await settle(); !settled) co_return settled;

        status_->set_status(installing_status(component.id));
        co_return co_await install(component, download);
    }

    asio::awaitable<Outcome> install(const ComponentUpdate& component, fs::path download) {
        const std::string name = display_name(component.id);
        const fs::path root = install_dir();
        const fs::path target = root / component.destination;
        const auto started = std::chrono::steady_clock::now();
        if (component.kind == ComponentKind::File) {
            // A single file is moved into place and flushed at once: the
            // download's write-back began while it streamed.
            auto move = [download, target, root, &calls = calls_] {
                return install_file(download, target, root, calls);
            };
            auto moved = co_await run_blocking(pool_, std::move(move));
            if (!moved) co_return std::unexpected(install_failure(component.id, moved.error()));
            co_await installed(component, download, seconds_since(started));
            progress_.finished += component.size;
            co_return Outcome{};
        }
        // The job is named rather than written inside the co_await: GCC 12
        // destroys a capturing lambda there twice.
        auto unpack = [download, target, root, &calls = calls_] {
            return UnpackedArchive::unpack(download, target, root, calls);
        };
        auto unpacked = co_await run_blocking(pool_, std::move(unpack));
        if (!unpacked) co_return std::unexpected(install_failure(component.id, unpacked.error()));
        log_omissions(component, unpacked->notes());
        progress_.finished += component.size;
        auto finish = [archive = std::move(*unpacked)]() mutable -> Seconds {
            const auto flush_started = std::chrono::steady_clock::now();
            if (auto finished = archive.finish(); !finished) return std::unexpected(finished.error());
            return seconds_since(flush_started);
        };
        finishing_.emplace(Finishing{&component, std::move(download), seconds_since(started),
                                     BackgroundJob<Seconds>::start(pool_, std::move(finish))});
        co_return Outcome{};
    }

    SharedStatus status_;
    HttpClient& client_;
    asio::thread_pool& pool_;
    const std::vector<ComponentUpdate>& pending_;
    LocalState& state_;
    fs::path state_file_;
    const FileSystemCalls& calls_;
    BatchProgress progress_;
    std::optional<Finishing> finishing_;
};

}  // namespace

asio::awaitable<std::expected<void, std::string>> update_components(
    SharedStatus status, HttpClient& client, asio::thread_pool& pool,
    const std::vector<ComponentUpdate>& pending, LocalState& state, fs::path state_file,
    const FileSystemCalls& calls) {
    Batch batch(std::move(status), client, pool, pending, state, std::move(state_file), calls);
    co_return co_await batch.run();
}

}  // namespace vdk
