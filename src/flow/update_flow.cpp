#include "flow/update_flow.hpp"

#include <chrono>
#include <optional>

#include <asio/thread_pool.hpp>

#include "app_launcher/app_launcher.hpp"
#include "app_launcher/running_application.hpp"
#include "common/log.hpp"
#include "common/pause.hpp"
#include "config/constants.hpp"
#include "config/local_state.hpp"
#include "config/paths.hpp"
#include "config/release_keys.hpp"
#include "downloader/http_client.hpp"
#include "flow/component_batch.hpp"
#include "flow/install_lock.hpp"
#include "flow/leftover_sweep.hpp"
#include "flow/maintenance.hpp"
#include "flow/missing_installs.hpp"
#include "flow/release_manifest_source.hpp"
#include "flow/rollout_choice.hpp"
#include "flow/state_loading.hpp"
#include "flow/state_saving.hpp"
#include "flow/temp_sweep.hpp"
#include "flow/wait_notice.hpp"
#include "version_check/signed_metadata.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Nothing to download: start what is installed, or say why there is nothing.
// The run's error text when it cannot go on.
asio::awaitable<std::optional<std::string>> settle_without_updates(const SharedStatus& status,
                                                                   bool have_manifest) {
    std::error_code error;
    const bool app_present = fs::exists(app_executable_path(), error);
    if (!app_present) {
        co_return have_manifest ? "No components available for this platform."
                                : "Internet connection required for first install.";
    }
    if (have_manifest) {
        status->set_status("All components up to date.");
        co_await pause(milliseconds(300));
    } else {
        status->set_status("Offline mode — launching cached version...");
        co_await pause(milliseconds(500));
    }
    co_return std::nullopt;
}

// Installs the picked components and records the release they make up,
// unless the application runs from the install root: its folders are not
// swapped under it (it keeps one instance of itself, and the next start with
// nothing running updates). The run's error text when it cannot go on.
asio::awaitable<std::optional<std::string>> bring_up_to_date(const SharedStatus& status, HttpClient& client,
                                                             asio::thread_pool& pool,
                                                             const std::vector<ComponentUpdate>& pending,
                                                             const std::string& release, LocalState& state,
                                                             const fs::path& state_file, ManifestSizes sizes) {
    if (process_running_from(install_dir())) {
        log::get(log::MAIN).info("The application is running: updates wait for its next start");
        co_return std::nullopt;
    }
    auto updated = co_await update_components(status, client, pool, pending, state, state_file, sizes);
    if (!updated) co_return updated.error();
    state.app_version = release;
    state.launcher_version = std::string(LAUNCHER_VERSION);
    save_state_or_warn(state, state_file);
    co_return std::nullopt;
}

// The run's last word: shown by the window or on standard error, and kept in
// the log so a failed start can be understood afterwards.
void fail(const SharedStatus& status, const std::string& error) {
    log::get(log::MAIN).error("Update failed: {}", error);
    status->set_error(error);
}

asio::awaitable<void> start_application(const SharedStatus& status) {
    status->set_status("Starting application...");
    status->set_progress(-1.0f);
    co_await pause(milliseconds(300));
    auto launched = launch_application();
    if (!launched) {
        fail(status, "Failed to start application: " + launched.error());
        co_return;
    }
    log::get(log::MAIN).info("Application started (pid {})", *launched);
    co_await pause(milliseconds(500));
    status->set_done();
}

}  // namespace

asio::awaitable<void> update_and_launch(SharedStatus status) {
    // Transfers, unpacking, copies and deletions run here; the flow's own
    // thread only waits for them. Two threads: a component's flush and swap
    // run beside the next one's download.
    asio::thread_pool pool(2);
    const ReleaseTrust trust = ReleaseTrust::from_pems(built_in_release_keys(), built_in_release_threshold());
    HttpSettings settings;
    settings.system_roots = trust.enabled();
    HttpClient client(pool, std::move(settings));
    client.set_wait_notice(status_wait_notice(status));
    log::get(log::MAIN).info("Launcher {} for {}", LAUNCHER_VERSION, PLATFORM_KEY);
    // Held until this run ends, done or failed, so an error left on the
    // screen blocks no later start; a re-exec does not carry it over. Taken
    // before state.json is read: a launcher that waited reads what the other
    // one recorded.
    const std::optional<FileLock> lock = co_await lock_install_root(status, lock_file_path());
    if (lock) co_await sweep_start_leftovers(pool);
    const fs::path state_file = state_file_path();
    LocalState state =
        load_or_renew_state(state_file, trust.enabled() ? SignedSerials::Used : SignedSerials::Unused);
    status->set_status("Preparing...");

    ReleaseManifestSource release(client, trust, state, state_file);
    const LauncherUpdateOutlook launcher =
        co_await run_maintenance(status, client, trust, release, state, state_file);

    status->set_status("Checking for updates...");
    status->set_progress(-1.0f);
    std::optional<VersionManifest> manifest;
    if (auto fetched = co_await release.get()) {
        manifest = take_release(std::move(fetched->manifest), state, state_file);
        // Recorded at once, so a failed install cannot reopen the way back.
        if (raise_serial(state.version_serial, fetched->serial)) save_state_or_warn(state, state_file);
        if (lock) co_await sweep_component_leftovers(pool, *manifest);
    } else {
        log::get(log::MAIN).warn("Cannot fetch version.json: {}", fetched.error());
    }

    if (manifest) forget_missing_installs(*manifest, state, install_dir());
    const std::vector<ComponentUpdate> pending = components_to_update(manifest, state);
    std::optional<std::string> stop;
    if (pending.empty()) {
        if (manifest) log::get(log::MAIN).info("Nothing to download");
        stop = co_await settle_without_updates(status, manifest.has_value());
    } else {
        stop = co_await bring_up_to_date(status, client, pool, pending, manifest->version, state, state_file,
                                         trust.enabled() ? ManifestSizes::Signed : ManifestSizes::Unsigned);
    }
    // Judged by what is still pending now, after the batch, failed or not.
    if (manifest && lock) co_await sweep_temp(pool, still_pending(pending, state), launcher);
    if (stop) {
        fail(status, *stop);
        co_return;
    }
    co_await start_application(status);
}

}  // namespace vdk
