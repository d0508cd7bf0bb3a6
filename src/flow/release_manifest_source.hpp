#pragma once
// The run's version.json, fetched once, and what it says about the launcher
// manifest beside it. A signed version.json may name the serial of the
// launcher manifest published with it ("launcherSerial"): an older launcher
// manifest served beside it is then a rollback, which would hold back a
// launcher update (and the fix it carries) for as long as the old manifest
// lives. A launcher built with release keys therefore reads version.json
// before it believes the launcher manifest; one without keys fetches it
// where it always did, after its own update.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "config/local_state.hpp"
#include "downloader/http_client.hpp"
#include "version_check/release_trust.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

using FetchedRelease = std::expected<AcceptedManifest<VersionManifest>, std::string>;

class ReleaseManifestSource {
public:
    // Borrows all four for the run. `state` is where the launcher serial a
    // signed version.json names is recorded (and saved to `state_file`), so
    // that later starts refuse an older launcher manifest even before they
    // read version.json.
    ReleaseManifestSource(HttpClient& client, const ReleaseTrust& trust, LocalState& state,
                          std::filesystem::path state_file);

    // version.json as fetch_version_manifest gives it, against the recorded
    // version serial; fetched on the first call only.
    asio::awaitable<FetchedRelease> get();

    // Whether a launcher manifest accepted with `serial` may be used. With
    // release keys, version.json is fetched first (a failure there leaves
    // the launcher manifest to stand on its own signature); without, there
    // is nothing to compare and nothing is fetched. The error is the reason
    // (check_launcher_serial).
    asio::awaitable<std::expected<void, std::string>> admit_launcher_manifest(std::optional<std::uint64_t> serial);

private:
    HttpClient& client_;
    const ReleaseTrust& trust_;
    LocalState& state_;
    std::filesystem::path state_file_;
    std::optional<FetchedRelease> fetched_;
};

}  // namespace vdk
