/*
 * Collects the places where an interrupted start may have left files and has the pool delete what
 * is found there. Both public functions only build a job that returns the removed paths; sweep
 * runs it and logs them after it is done. The first needs no manifest and can run early, while the
 * second takes its targets from one.
 */
#include "flow/leftover_sweep.hpp"

#include <filesystem>
#include <functional>
#include <vector>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"
#include "installer/containment.hpp"
#include "installer/leftovers.hpp"
#include "launcher_copy/desktop_entry.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

using Removed = std::vector<fs::path>;

void append(Removed& all, Removed more) { all.insert(all.end(), more.begin(), more.end()); }

asio::awaitable<void> sweep(asio::thread_pool& pool, std::function<Removed()> job) {
    auto removed = co_await run_blocking(pool, std::move(job));
    // A job that failed as a whole ends the sweep without a log line and without stopping the
    // start.
    if (!removed) co_return;
    for (const fs::path& path : *removed) {
        log::get(log::MAIN).info("Removed leftover of an interrupted start: {}", display(path));
    }
}

}  // namespace

asio::awaitable<void> sweep_start_leftovers(asio::thread_pool& pool) {
    std::vector<fs::path> beside = {launcher_install_path(), desktop_entry_path()};
    // Without a home directory the icon is left out and the other places are still swept.
    if (auto home = home_dir()) beside.push_back(desktop_icon_path(*home));
    auto job = [root = install_dir(), beside]() {
        Removed removed = remove_leftovers_in(root);
        for (const fs::path& target : beside) append(removed, remove_leftovers_beside(target));
        return removed;
    };
    co_await sweep(pool, std::move(job));
}

asio::awaitable<void> sweep_component_leftovers(asio::thread_pool& pool, const VersionManifest& manifest) {
    const auto platform = manifest.platforms.find(std::string(PLATFORM_KEY));
    if (platform == manifest.platforms.end()) co_return;
    const fs::path root = install_dir();
    std::vector<fs::path> targets;
    for (const ComponentManifest& component : platform->second.components) {
        // Destinations come from the manifest, so a component that fails the check contributes no
        // path to delete beside.
        if (check_component_usable(component)) targets.push_back(root / component.destination);
    }
    // Root and targets are copied into the job, so it does not depend on the manifest while it
    // runs on the pool.
    auto job = [root, targets]() {
        Removed removed;
        for (const fs::path& target : targets) {
            // Through the same containment as an installation: never beside a
            // path that a link leads out of the install root.
            if (auto resolved = resolve_inside_root(target, root)) {
                append(removed, remove_leftovers_beside(*resolved));
            }
        }
        return removed;
    };
    co_await sweep(pool, std::move(job));
}

}  // namespace vdk
