#include "flow/component_batch.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "config/paths.hpp"
#include "downloader/download.hpp"
#include "flow/arriving_unpack.hpp"
#include "flow/component_index.hpp"
#include "flow/component_naming.hpp"
#include "flow/differential_update.hpp"
#include "flow/download_log.hpp"
#include "flow/state_saving.hpp"
#include "installer/install.hpp"
#include "flow/delta_update.hpp"
#include "flow/disk_room.hpp"
#include "flow/download_bound.hpp"
#include "flow/kept_download.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

using Outcome = std::expected<void, std::string>;
using Seconds = std::expected<double, std::string>;
// Whether a way brought the component in; an error ends the batch.
using Served = std::expected<bool, std::string>;

Outcome outcome_of(const Served& served) {
    if (!served) return std::unexpected(served.error());
    return {};
}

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

// Whether one destination lies inside the other, or both are one: the later
// one's staging folder would then stand where the earlier one's swap moves
// things away, so it may be staged only after that swap.
bool destinations_nest(const std::string& first, const std::string& second) {
    const auto clean = [](const std::string& destination) {
        fs::path path = fs::path(destination).lexically_normal();
        return path.filename().empty() ? path.parent_path() : path;
    };
    const fs::path a = clean(first);
    const fs::path b = clean(second);
    const auto within = [](const fs::path& inner, const fs::path& outer) {
        return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
    };
    return within(a, b) || within(b, a);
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
    // Set by the job when the archive could not be unpacked as it arrived:
    // why. It is then unpacked from the finished file by the batch itself,
    // while no other work makes files (see ArrivingUnpack::wait_for_writers).
    std::shared_ptr<std::string> unpack_again;
};

// One component on its way in: what each way reads.
struct Attempt {
    const ComponentUpdate& component;
    ComponentTempFiles files;
    std::string downloading;  // the status line while it downloads
    // The component's index, once fetched (or why it could not be).
    std::optional<std::expected<ZipIndex, std::string>> index;
};

class Batch {
public:
    Batch(SharedStatus status, HttpClient& client, asio::thread_pool& pool, const std::vector<ComponentUpdate>& pending,
          LocalState& state, fs::path state_file, ManifestSizes sizes, const FileSystemCalls& calls)
        : status_(status), client_(client), pool_(pool), pending_(pending), state_(state),
          state_file_(std::move(state_file)), sizes_(sizes), calls_(calls),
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
            // A component left on its way to the disk is finished by the
            // next one once that one has downloaded, so its flush and swap
            // run beside that download.
            auto updated = co_await update(i);
            if (updated) continue;
            // The component still on its way to the disk is recorded (or
            // fails the batch) before any later failure is told.
            auto flushed = co_await finish_flushing();
            if (!flushed) co_return flushed;
            co_return updated;
        }
        co_return co_await finish_flushing();
    }

private:
    // Waits for the component still being flushed and records it.
    asio::awaitable<Outcome> finish_flushing() {
        if (!finishing_) co_return Outcome{};
        Finishing done = std::move(*finishing_);
        finishing_.reset();
        auto finished = co_await done.job.wait();
        const ComponentUpdate& component = *done.component;
        if (!done.unpack_again->empty()) {
            log::get(log::MAIN).warn("Unpacking {} as it arrived not used: {}", component.id, *done.unpack_again);
            auto again = [this, &component, download = done.download]() -> Seconds {
                const auto started = std::chrono::steady_clock::now();
                auto unpacked = unpack_download(component, download);
                if (!unpacked) return std::unexpected(unpacked.error());
                return finish_unpacked(component, std::move(*unpacked), started);
            };
            finished = co_await run_blocking(pool_, std::move(again));
        }
        if (!finished) {
            co_return std::unexpected(install_failure(component.id, finished.error()));
        }
        co_await record_installed(component, std::move(done.download), done.unpack_seconds + *finished);
        co_return Outcome{};
    }

    // The component is in place and on the disk: it is recorded and its download goes.
    asio::awaitable<void> record_installed(const ComponentUpdate& component, fs::path download, double seconds) {
        log::get(log::MAIN).info("Installed {} in {:.2f} s", component.id, seconds);
        record_component(state_, state_file_, component, calls_);
        auto remove = [download] {
            std::error_code ignored;
            fs::remove(download, ignored);
        };
        co_await run_blocking(pool_, std::move(remove));
    }

    // Brings one component in by the first way that serves, in this order:
    // the download an earlier start kept, a delta from the installed
    // release, the changed entries by ranges, the whole download. A way
    // that cannot serve says why in the log ("... not used: <reason>") and
    // leaves the component as it was; only the whole download's failure
    // ends the batch.
    asio::awaitable<Outcome> update(std::size_t i) {
        const ComponentUpdate& component = pending_[i];
        // id and destination become paths: a bad one is refused before
        // anything of the component touches the disk.
        if (auto usable = check_component_usable(component); !usable) {
            co_return std::unexpected(install_failure(component.id, usable.error()));
        }
        Attempt attempt{component, temp_files_of(component),
                        "Downloading " + display_name(component.id) + " (" + std::to_string(i + 1) + "/" +
                            std::to_string(pending_.size()) + ")...",
                        std::nullopt};
        status_->set_status(attempt.downloading);
        if (co_await kept_download(attempt)) co_return co_await install(attempt);
        const Served delta = co_await by_delta(attempt);
        if (!delta || *delta) co_return outcome_of(delta);
        // Fetched once, here: the ranges and the space check of a whole
        // download both read it.
        if (has_zip_index(component)) attempt.index = co_await fetch_component_index(client_, *component.index);
        const Served ranges = co_await by_ranges(attempt);
        if (!ranges || *ranges) co_return outcome_of(ranges);
        co_return co_await whole_download(attempt);
    }

    // Whether the download an earlier start verified and kept is there.
    asio::awaitable<bool> kept_download(const Attempt& attempt) {
        const ComponentUpdate& component = attempt.component;
        const bool kept = co_await use_kept_download(pool_, attempt.files.download, component.size, component.sha256,
                                                     component.id);
        if (kept) CumulativeProgress(status_, progress_.finished, progress_.total)(component.size, component.size);
        co_return kept;
    }

    // Whether the component was updated by a delta from the recorded release.
    asio::awaitable<Served> by_delta(const Attempt& attempt) {
        const ComponentUpdate& component = attempt.component;
        const auto delta = delta_from_installed(component, state_);
        if (!delta) co_return false;
        // This way builds in the install root at once: the component before
        // must be in place first.
        if (auto flushed = co_await finish_flushing(); !flushed) co_return std::unexpected(flushed.error());
        auto updated = co_await update_by_delta(client_, pool_, component, *delta, progress_, attempt.files, calls_);
        co_return took(updated, attempt, "Delta update");
    }

    // Whether the component was updated by fetching its changed entries.
    asio::awaitable<Served> by_ranges(const Attempt& attempt) {
        const ComponentUpdate& component = attempt.component;
        if (!differential_update_possible(component, state_)) co_return false;
        if (auto flushed = co_await finish_flushing(); !flushed) co_return std::unexpected(flushed.error());
        // The way is open only with an index, which was fetched before.
        const std::expected<ZipIndex, std::string>& index = *attempt.index;
        Outcome updated;
        if (index) {
            updated = co_await update_differentially(client_, pool_, component, *index, progress_, attempt.files,
                                                     calls_);
        } else {
            updated = std::unexpected(index.error());
        }
        co_return took(updated, attempt, "Differential update");
    }

    // A way that built the component in place: recorded; one that did not: logged.
    bool took(const Outcome& updated, const Attempt& attempt, std::string_view way) {
        if (updated) {
            record_component(state_, state_file_, attempt.component, calls_);
            return true;
        }
        log::get(log::MAIN).warn("{} of {} not used: {}", way, attempt.component.id, updated.error());
        status_->set_status(attempt.downloading);
        return false;
    }

    asio::awaitable<Outcome> whole_download(const Attempt& attempt) {
        const ComponentUpdate& component = attempt.component;
        const fs::path& download = attempt.files.download;
        const auto* index = attempt.index ? &*attempt.index : nullptr;
        if (auto room = check_disk_room(component, download, index); !room) {
            co_return std::unexpected(download_failure(component.id, room.error()));
        }
        // A tar.gz is read front to back: it unpacks as it arrives. A ZIP's
        // directory comes last, so it waits for its last byte.
        std::unique_ptr<ArrivingUnpack> arriving;
        DownloadEvents events = logged_events(component.id, status_);
        if (component.kind == ComponentKind::TarGzArchive) {
            // Staged beside the component before only where their destinations do not nest.
            if (must_follow_previous_swap(component)) {
                if (auto flushed = co_await finish_flushing(); !flushed) co_return flushed;
            }
            arriving = std::make_unique<ArrivingUnpack>(install_dir() / component.destination, install_dir(), calls_,
                                                        arriving_tar_limit(component.size));
            events = arriving->following(std::move(events));
            auto writers = [unpack = arriving.get()] { unpack->wait_for_writers(); };
            co_await run_blocking(pool_, std::move(writers));
        }
        CumulativeProgress progress(status_, progress_.finished, progress_.total);
        const DownloadTimer download_timer;
        auto downloaded = co_await download_file(client_, component.download_url, download, component.sha256,
                                                 signed_size_limit(sizes_ == ManifestSizes::Signed, component.size),
                                                 LoggedProgress(component.id, std::move(progress)),
                                                 std::move(events));
        if (!downloaded) {
            // Whatever it staged goes on the pool, before the failure is told.
            if (arriving) co_await drop_on_pool(std::move(arriving));
            co_return std::unexpected(download_failure(component.id, downloaded.error()));
        }
        download_timer.finished(component.id, download, *downloaded);
        if (arriving) co_return co_await finish_arriving(attempt, std::move(arriving));
        co_return co_await install(attempt);
    }

    asio::awaitable<void> drop_on_pool(std::unique_ptr<ArrivingUnpack> arriving) {
        auto drop = [arriving = std::shared_ptr<ArrivingUnpack>(std::move(arriving))]() mutable { arriving.reset(); };
        co_await run_blocking(pool_, std::move(drop));
    }

    // Whether `component` must wait for the swap of the component still on
    // its way to the disk before anything of it is staged.
    bool must_follow_previous_swap(const ComponentUpdate& component) const {
        return finishing_ && destinations_nest(finishing_->component->destination, component.destination);
    }

    // A tar.gz verified while it unpacked: the rest of its unpacking, then
    // its flush and swap, run in the background while the next component
    // downloads. What could not be unpacked as it arrived is unpacked from
    // the finished file there.
    asio::awaitable<Outcome> finish_arriving(const Attempt& attempt, std::unique_ptr<ArrivingUnpack> arriving) {
        // Its last bytes unpack at once, whatever the component before still waits for.
        arriving->verified();
        if (auto flushed = co_await finish_flushing(); !flushed) {
            co_await drop_on_pool(std::move(arriving));
            co_return flushed;
        }
        const ComponentUpdate& component = attempt.component;
        status_->set_status(installing_status(component.id));
        progress_.finished += component.size;
        auto unpacked = [arriving = std::move(arriving)] { return arriving->unpacked(); };
        start_finishing(component, attempt.files.download, 0.0, std::move(unpacked), true);
        co_return Outcome{};
    }

    // Puts the whole download in place: an archive unpacked into a staging
    // folder while the component before is still being flushed (unless
    // their destinations nest), a file once the component before is in
    // place. The component before is recorded, or fails the batch, before
    // anything of this one is told.
    asio::awaitable<Outcome> install(const Attempt& attempt) {
        const ComponentUpdate& component = attempt.component;
        if (component.kind == ComponentKind::File || must_follow_previous_swap(component)) {
            if (auto flushed = co_await finish_flushing(); !flushed) co_return flushed;
        }
        const fs::path download = attempt.files.download;
        status_->set_status(installing_status(component.id));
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
            co_await record_installed(component, download, seconds_since(started));
            progress_.finished += component.size;
            co_return Outcome{};
        }
        // The job is named rather than written inside the co_await: GCC 12
        // destroys a capturing lambda there twice.
        auto unpack = [this, &component, download] { return unpack_download(component, download); };
        auto unpacked = co_await run_blocking(pool_, std::move(unpack));
        const double unpack_seconds = seconds_since(started);
        if (auto flushed = co_await finish_flushing(); !flushed) co_return flushed;
        if (!unpacked) co_return std::unexpected(install_failure(component.id, unpacked.error()));
        progress_.finished += component.size;
        auto unpacked_already = [archive = std::move(unpacked)]() mutable { return std::move(archive); };
        start_finishing(component, download, unpack_seconds, std::move(unpacked_already));
        co_return Outcome{};
    }

    // Makes `component` the one on its way to the disk: on the pool, `unpack`
    // hands over its unpacked archive, whose omissions are logged, and the
    // archive is flushed and swapped in.
    // When `arriving`, an archive that `unpack` could not give is left to be
    // unpacked again (Finishing::unpack_again).
    void start_finishing(const ComponentUpdate& component, fs::path download, double unpack_seconds,
                         std::move_only_function<ArrivingUnpack::Unpacked()> unpack, bool arriving = false) {
        auto unpack_again = std::make_shared<std::string>();
        auto finish = [&component, unpack = std::move(unpack), arriving, unpack_again]() mutable -> Seconds {
            const auto started = std::chrono::steady_clock::now();
            auto unpacked = unpack();
            if (!unpacked && arriving) {
                *unpack_again = unpacked.error();
                return 0.0;
            }
            if (!unpacked) return std::unexpected(unpacked.error());
            return finish_unpacked(component, std::move(*unpacked), started);
        };
        finishing_.emplace(Finishing{&component, std::move(download), unpack_seconds,
                                     BackgroundJob<Seconds>::start(pool_, std::move(finish)), unpack_again});
    }

    // Blocking: the archive `download` unpacked beside the component's folder.
    ArrivingUnpack::Unpacked unpack_download(const ComponentUpdate& component, const fs::path& download) const {
        const fs::path root = install_dir();
        return UnpackedArchive::unpack(download, archive_format_of(component.kind), root / component.destination,
                                       root, calls_);
    }

    // Logs what the archive left out, then flushes and swaps it in: the time since `started`.
    static Seconds finish_unpacked(const ComponentUpdate& component, UnpackedArchive archive,
                                   std::chrono::steady_clock::time_point started) {
        log_omissions(component, archive.notes());
        if (auto finished = archive.finish(); !finished) return std::unexpected(finished.error());
        return seconds_since(started);
    }

    SharedStatus status_;
    HttpClient& client_;
    asio::thread_pool& pool_;
    const std::vector<ComponentUpdate>& pending_;
    LocalState& state_;
    fs::path state_file_;
    ManifestSizes sizes_;
    const FileSystemCalls& calls_;
    BatchProgress progress_;
    std::optional<Finishing> finishing_;
};

}  // namespace

asio::awaitable<std::expected<void, std::string>> update_components(
    SharedStatus status, HttpClient& client, asio::thread_pool& pool,
    const std::vector<ComponentUpdate>& pending, LocalState& state, fs::path state_file, ManifestSizes sizes,
    const FileSystemCalls& calls) {
    Batch batch(std::move(status), client, pool, pending, state, std::move(state_file), sizes, calls);
    co_return co_await batch.run();
}

}  // namespace vdk
