#include "flow/release_manifest_source.hpp"

#include "flow/state_saving.hpp"
#include "version_check/signed_metadata.hpp"

namespace vdk {

ReleaseManifestSource::ReleaseManifestSource(HttpClient& client, const ReleaseTrust& trust, LocalState& state,
                                             std::filesystem::path state_file)
    : client_(client), trust_(trust), state_(state), state_file_(std::move(state_file)) {}

asio::awaitable<FetchedRelease> ReleaseManifestSource::get() {
    if (!fetched_) {
        fetched_ = co_await fetch_version_manifest(client_, trust_, state_.version_serial);
        // Recorded at once: a restart by a self-update, or a failed install,
        // must not reopen the way back for the launcher manifest.
        if (*fetched_ && raise_serial(state_.launcher_serial, (*fetched_)->launcher_serial)) {
            save_state_or_warn(state_, state_file_);
        }
    }
    co_return *fetched_;
}

asio::awaitable<std::expected<void, std::string>> ReleaseManifestSource::admit_launcher_manifest(
    std::optional<std::uint64_t> serial) {
    if (!trust_.enabled()) co_return std::expected<void, std::string>{};
    const FetchedRelease release = co_await get();
    if (!release) co_return std::expected<void, std::string>{};
    co_return check_launcher_serial(serial, release->launcher_serial);
}

}  // namespace vdk
