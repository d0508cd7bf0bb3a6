/*
 * Updates a component in place from byte ranges of its new archive. The tail comes first and is
 * written into a partial archive file, from which DifferentialInstall, given the index, plans the
 * ranges still missing. A plan that costs too much is dropped before any of them is fetched;
 * otherwise they fill the same file and the plan's finish installs the result. Network waits
 * suspend the coroutine, disk work goes to the pool through run_blocking, and every failure
 * travels back as text for the caller.
 */
#include "flow/differential_update.hpp"

#include <filesystem>
#include <vector>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "config/paths.hpp"
#include "downloader/range_fetch.hpp"
#include "flow/component_index.hpp"
#include "flow/component_naming.hpp"
#include "flow/download_log.hpp"
#include "incremental/differential_install.hpp"
#include "incremental/partial_archive.hpp"
#include "incremental/zip_index.hpp"
#include "version_check/manifest_fetch.hpp"
#include "version_check/version_check.hpp"
#include "zip/zip_archive.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// The end records and the directory of most archives lie within this much
// of the end; a larger directory is asked for again, up to a limit, so a
// server cannot make the launcher hold an arbitrary amount in memory.
constexpr std::uint64_t FIRST_TAIL = 64 * 1024;
constexpr std::uint64_t TAIL_LIMIT = 64ull << 20;
// The second request should already be big enough, since its size comes from the first tail; the
// bound ends the loop if each answer keeps asking for more.
constexpr int TAIL_ROUNDS = 3;

template <class T>
using Result = std::expected<T, std::string>;

// Bytes that crossed the network for this component, for the log.
struct Fetched {
    std::uint64_t bytes = 0;
};

// The archive's last bytes, enough to hold its end records and directory.
asio::awaitable<Result<std::vector<unsigned char>>> fetch_tail(HttpClient& client, const ComponentUpdate& component,
                                                               Fetched& fetched) {
    // An archive shorter than FIRST_TAIL is asked for whole, so no more than its size is ever
    // requested here.
    std::uint64_t wanted = std::min(FIRST_TAIL, component.size);
    for (int round = 0; round < TAIL_ROUNDS; ++round) {
        std::vector<unsigned char> tail;
        tail.reserve(static_cast<std::size_t>(wanted));
        // The offset is ignored, so the tail is right only while the bytes arrive in order from
        // the start of the range.
        RangeWriter collect = [&tail](std::uint64_t, std::span<const char> bytes) -> std::expected<void, std::string> {
            tail.insert(tail.end(), bytes.begin(), bytes.end());
            return {};
        };
        auto got = co_await fetch_range(client, component.download_url, ByteRange::last_bytes(wanted), component.size,
                                        std::move(collect), nullptr);
        if (!got) co_return std::unexpected("the archive's end: " + got.error());
        // A further round fetches the longer tail from scratch, so its bytes are counted on top of
        // the earlier ones.
        fetched.bytes += tail.size();
        auto reach = zip::directory_reach(tail, component.size);
        if (!reach) co_return std::unexpected("the archive's end: " + reach.error());
        // The reach is an offset in the archive from which the tail has to start. With a size of
        // 1,000,000 and a reach of 900,000, 100,000 bytes are needed; the first 65,536 fall short,
        // so the next round asks for the last 100,000.
        const std::uint64_t needed = component.size - *reach;
        if (needed <= tail.size()) co_return tail;
        if (needed > TAIL_LIMIT) co_return std::unexpected("the archive's directory is larger than 64 MiB");
        wanted = needed;
    }
    co_return std::unexpected("the archive's directory was not reached");
}

// Fetches the planned ranges one after another into the partial archive and stops at the first
// failure. The plan, the partial archive and the counter are held by reference, so the caller must
// keep them alive until this is awaited to its end.
asio::awaitable<Result<void>> fetch_ranges(HttpClient& client, const ComponentUpdate& component,
                                           const DifferentialInstall& plan, const PartialArchive& partial,
                                           ProgressCallback progress, Fetched& fetched) {
    std::uint64_t done = 0;
    for (const ArchiveRange& range : plan.ranges()) {
        RangeWriter write = [&partial](std::uint64_t offset, std::span<const char> bytes) {
            return partial.write_at(offset, bytes);
        };
        // Each range reports from zero, so the bytes of the finished ones are added: after a range
        // of 300 bytes, 100 bytes into the next are shown as 400. The total is passed as 0, which
        // makes LoggedProgress leave it out of its lines.
        ProgressCallback part = [&progress, done](std::uint64_t received, std::uint64_t) {
            if (progress) progress(done + received, 0);
        };
        auto got = co_await fetch_range(client, component.download_url, ByteRange::span(range.first, range.last),
                                        component.size, std::move(write), std::move(part));
        if (!got) co_return std::unexpected(got.error());
        done += range.size();
        fetched.bytes += range.size();
    }
    co_return Result<void>{};
}

}  // namespace

// Bytes are judged before requests, so a plan past both bounds names the bytes. For a size of 1050
// the share is 10 * 75 + 50 * 75 / 100 = 787; exactly 787 bytes still pass, 788 do not.
std::optional<std::string> whole_download_cheaper(std::uint64_t bytes, std::size_t requests, std::uint64_t size) {
    // The share of the size, rounded down, computed so a huge size cannot wrap.
    const std::uint64_t share = size / 100 * RANGES_SHARE_PERCENT + size % 100 * RANGES_SHARE_PERCENT / 100;
    if (bytes > share) {
        return "its changed entries are " + std::to_string(bytes) + " of its " + std::to_string(size) +
               " bytes (more than " + std::to_string(RANGES_SHARE_PERCENT) +
               " %): one whole download is cheaper";
    }
    if (requests > RANGES_REQUEST_LIMIT) {
        return "its changed entries need " + std::to_string(requests) + " range requests (more than " +
               std::to_string(RANGES_REQUEST_LIMIT) + "): one whole download is cheaper";
    }
    return std::nullopt;
}

// The folder's own status is read without following a link, so a link to a folder does not
// qualify. A path that is missing or cannot be examined gives false rather than an exception.
bool differential_update_possible(const ComponentUpdate& component, const LocalState& state) {
    if (!has_zip_index(component) || !state.components.contains(component.id)) return false;
    std::error_code error;
    return fs::is_directory(fs::symlink_status(install_dir() / component.destination, error));
}

asio::awaitable<std::expected<void, std::string>> update_differentially(HttpClient& client, asio::thread_pool& pool,
                                                                        const ComponentUpdate& component,
                                                                        ZipIndex index, BatchProgress& progress,
                                                                        const ComponentTempFiles& files,
                                                                        const FileSystemCalls& calls) {
    Fetched fetched;
    // The caller has fetched the index already; it is counted here only for the closing log line.
    // The component must have one, as it is dereferenced unchecked.
    fetched.bytes += component.index->size;
    auto tail = co_await fetch_tail(client, component, fetched);
    if (!tail) co_return std::unexpected(tail.error());

    const fs::path root = install_dir();
    const fs::path target = root / component.destination;
    const fs::path& partial_path = files.parts;
    auto start = [&]() -> Result<PartialArchive> {
        auto partial = PartialArchive::create(partial_path, component.size);
        if (!partial) return std::unexpected("Cannot create " + partial.error());
        const std::span<const char> bytes(reinterpret_cast<const char*>(tail->data()), tail->size());
        // The tail goes to its final offset, since the plan is made from this file: 65,536 bytes
        // of a 1,000,000 byte archive are written at 934,464.
        if (auto written = partial->write_at(component.size - tail->size(), bytes); !written) {
            return std::unexpected(written.error());
        }
        return std::move(*partial);
    };
    auto partial = co_await run_blocking(pool, std::move(start));
    if (!partial) co_return std::unexpected(partial.error());
    // The index is moved into the plan and must not be used afterwards. Capturing locals by
    // reference works because this coroutine stays suspended until the pool has run the lambda.
    auto make_plan = [&] { return DifferentialInstall::plan(partial->path(), std::move(index), target, root, calls); };
    auto plan = co_await run_blocking(pool, std::move(make_plan));
    if (!plan) co_return std::unexpected(plan.error());

    // From here on the bar counts the bytes this component really needs.
    const std::uint64_t planned = plan->range_bytes();
    if (auto cheaper = whole_download_cheaper(planned, plan->ranges().size(), component.size)) {
        auto discard = [&plan] { plan->discard(); };
        co_await run_blocking(pool, std::move(discard));
        co_return std::unexpected(std::move(*cheaper));
    }
    // The component's full size is swapped for its planned bytes: a total of 500 with a size of
    // 200 and 30 planned becomes 330. The min keeps the subtraction from wrapping when the total
    // is below the size. The result stays local until success, so a whole download after a failure
    // still finds the old total.
    const std::uint64_t batch_total = progress.total - std::min(progress.total, component.size) + planned;
    ProgressCallback shown = LoggedProgress(component.id, CumulativeProgress(progress.status, progress.finished,
                                                                             batch_total));
    auto ranges = co_await fetch_ranges(client, component, *plan, *partial, std::move(shown), fetched);
    if (!ranges) {
        auto discard = [&plan] { plan->discard(); };
        co_await run_blocking(pool, std::move(discard));
        co_return std::unexpected(ranges.error());
    }

    progress.status->set_status(installing_status(component.id));
    auto finish = [&plan] { return plan->finish(); };
    auto finished = co_await run_blocking(pool, std::move(finish));
    if (!finished) co_return std::unexpected(finished.error());
    // Total and finished change together, and only once the installation succeeded; both count the
    // planned bytes, so later components continue from a matching sum.
    progress.total = batch_total;
    progress.finished += planned;
    log::get(log::MAIN).info("Updated {} differentially: {} files reused, {} fetched; {} of {} bytes fetched",
                             component.id, plan->reused_files(), plan->fetched_files(), fetched.bytes,
                             component.size);
    co_return Result<void>{};
}

}  // namespace vdk
