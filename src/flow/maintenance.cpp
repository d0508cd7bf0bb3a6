/*
 * Installs the launcher itself, then takes its update through a chain of gates: manifest fetched,
 * admitted beside version.json, release chosen, not refused before, downloaded, tried, applied.
 * Each gate that stops the chain logs or passes quietly and returns an outlook, never an error, so
 * the run goes on to the components. The outlook tells the later temp sweep whether the launcher's
 * download is still wanted.
 */
#include "flow/maintenance.hpp"

#include "common/log.hpp"
#include "config/paths.hpp"
#include "downloader/download.hpp"
#include "flow/disk_room.hpp"
#include "flow/download_bound.hpp"
#include "flow/download_log.hpp"
#include "flow/state_saving.hpp"
#include "launcher_copy/apply_update.hpp"
#include "launcher_copy/self_install.hpp"
#include "launcher_copy/update_check.hpp"
#include "flow/component_batch.hpp"
#include "flow/kept_download.hpp"
#include "flow/launcher_trial.hpp"
#include "flow/rollout_choice.hpp"
#include "version_check/signed_metadata.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace {

// Logs a failure and returns normally, so the update check below runs whether or not the install
// worked.
void install_self(LocalState& state, const std::filesystem::path& state_file) {
    auto& log = log::get(log::MAIN);
    auto outcome = self_install(state, state_file);
    if (!outcome) {
        log.warn("Installation failed (non-fatal): {}", outcome.error());
    } else if (*outcome == InstallOutcome::Registered) {
        log.info("Shortcuts created/verified");
    }
}

}  // namespace

asio::awaitable<LauncherUpdateOutlook> run_maintenance(SharedStatus status, HttpClient& client,
                                                       const ReleaseTrust& trust, ReleaseManifestSource& release,
                                                       LocalState& state, std::filesystem::path state_file) {
    auto& log = log::get(log::MAIN);
    install_self(state, state_file);

    status->set_status("Checking for launcher updates...");
    auto manifest = co_await fetch_launcher_manifest(client, trust, state.launcher_serial);
    if (!manifest) {
        log.warn("Cannot check launcher updates: {}", manifest.error());
        // With `checked` false the temp sweep does not judge the launcher's download: without a
        // usable manifest nothing tells whether it is still wanted.
        co_return LauncherUpdateOutlook{};
    }
    // Must come before raise_serial: a manifest refused here must not leave its serial in the
    // state.
    if (auto admitted = co_await release.admit_launcher_manifest(manifest->serial); !admitted) {
        log.warn("Cannot check launcher updates: {}", admitted.error());
        co_return LauncherUpdateOutlook{};
    }
    // Saved before a self-update restarts the process and the record with it.
    if (raise_serial(state.launcher_serial, manifest->serial)) save_state_or_warn(state, state_file);
    // The manifest is moved from here, so only its serial, already used above, could be read
    // before this. The result is empty when no launcher update is needed.
    const auto entry = launcher_update_needed(take_launcher_release(std::move(manifest->manifest), state, state_file));
    const LauncherUpdateOutlook outlook{true, entry};
    if (!entry) co_return outlook;
    // A refused launcher is not reported as pending, so its download is not kept for a later
    // start.
    if (refused_before(*entry, state)) co_return LauncherUpdateOutlook{true, std::nullopt};

    status->set_status("Updating launcher...");
    // The name is the same in every run, which is how a download left by an earlier start is found
    // again.
    const std::filesystem::path staging = temp_dir() / LAUNCHER_DOWNLOAD_NAME;
    if (!co_await use_kept_download(client.pool(), staging, entry->size, entry->sha256, "launcher")) {
        // Bounded as a component is: the disk is asked first, and a signed
        // size cuts off a longer body.
        if (auto room = check_download_room(entry->size, staging); !room) {
            log.warn("Launcher download failed: {}", room.error());
            co_return outlook;
        }
        // Started after the room check, so the time logged covers the transfer alone.
        const DownloadTimer download_timer;
        auto downloaded = co_await download_file(client, resolve_download_url(entry->url), staging,
                                                 entry->sha256, signed_size_limit(trust.enabled(), entry->size),
                                                 LoggedProgress("launcher", DownloadProgress(status)),
                                                 logged_events("launcher", status));
        if (!downloaded) {
            log.warn("Launcher download failed: {}", downloaded.error());
            // The entry stays pending in the outlook, so what temp holds of it can still serve a
            // later start.
            co_return outlook;
        }
        download_timer.finished("launcher", staging, *downloaded);
    }

    status->set_status("Applying launcher update...");
    // Kept and fresh downloads both pass through the trial, since a matching digest does not show
    // that the launcher starts here.
    if (!co_await new_launcher_runs_here(client.pool(), staging, *entry, state, state_file)) {
        co_return LauncherUpdateOutlook{true, std::nullopt};
    }
    // A successful replacement restarts the process and does not come back, so a return here means
    // failure and its value is the reason. The verified file stays pending for the next start.
    log.warn("Launcher self-update failed: {}", apply_launcher_update(staging));
    co_return outlook;
}

}  // namespace vdk
