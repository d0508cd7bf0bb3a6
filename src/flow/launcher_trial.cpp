/*
 * Tries a downloaded launcher on this machine and remembers a failed one by its digest in the
 * state. new_launcher_runs_here writes that digest, and refused_before compares it with a
 * published entry, so another digest gets a fresh trial.
 */
#include "flow/launcher_trial.hpp"

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "flow/state_saving.hpp"
#include "launcher_copy/self_check.hpp"

namespace vdk {

namespace fs = std::filesystem;

bool refused_before(const LauncherPlatformEntry& entry, const LocalState& state) {
    if (state.refused_launcher_sha256 != entry.sha256) return false;
    log::get(log::MAIN).info("Launcher update {} did not run here before; not tried again",
                             entry.sha256.substr(0, 12));
    return true;
}

asio::awaitable<bool> new_launcher_runs_here(asio::thread_pool& pool, fs::path staging, LauncherPlatformEntry entry,
                                             LocalState& state, fs::path state_file) {
    // Capturing by reference holds because `staging` is a parameter of this coroutine, kept in its
    // frame until the pool has finished the check.
    auto check = [&staging] {
        std::error_code ignored;
        // The download is made as a plain file; the check must be able to start it.
        fs::permissions(staging, fs::perms(0755), ignored);
        return self_check_launcher(staging);
    };
    auto checked = co_await run_blocking(pool, std::move(check));
    if (checked) co_return true;
    log::get(log::MAIN).warn("Launcher update not applied: the new launcher does not run here: {}", checked.error());
    // One digest is kept, so a new refusal replaces the one before.
    state.refused_launcher_sha256 = entry.sha256;
    save_state_or_warn(state, state_file);
    std::error_code ignored;
    fs::remove(staging, ignored);
    co_return false;
}

}  // namespace vdk
