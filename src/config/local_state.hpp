#pragma once
// state.json: what the launcher installed, from which digest, and whether it
// registered itself. A missing or damaged file reads as the first run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/file_system_calls.hpp"

namespace vdk {

struct ComponentState {
    std::string version;
    std::string sha256;  // exactly as the manifest spelled it
    bool operator==(const ComponentState&) const = default;
};

struct LocalState {
    std::optional<std::string> app_version;
    std::optional<std::string> launcher_version;
    std::map<std::string, ComponentState> components;
    std::optional<bool> installed;  // only true counts as installed
    std::optional<std::string> install_path;
    // The highest serial of a signed version.json / launcher-version.json this
    // install has accepted; an older one is refused as a rollback. Only a
    // launcher built with release keys reads or sets them, and unset ones are
    // not written, so the file of a launcher without keys keeps its five keys.
    std::optional<std::uint64_t> version_serial;
    std::optional<std::uint64_t> launcher_serial;
    // The install's random id ("installId", install_id.hpp), made the first
    // time a staged rollout asks for it; absent until then.
    std::optional<std::string> install_id;
    // The digest of a downloaded launcher that failed to run here
    // ("refusedLauncherSha256"): not fetched again while the launcher
    // manifest still names it.
    std::optional<std::string> refused_launcher_sha256;
    bool operator==(const LocalState&) const = default;
};

// Whether this launcher uses the serials of signed manifests (only one built
// with release keys does). To one that does not, "versionSerial" and
// "launcherSerial" are unknown keys like any other: skipped whatever they
// hold, and gone after the next save.
enum class SignedSerials { Unused, Used };

// Never fails: every problem yields the default state, silently. Only a
// regular file of at most 16 MiB is read; a FIFO, a device or a folder at the
// path reads as missing. A used serial of the wrong type (or repeated) reads
// as absent, with a warning: it only lowers the rollback floor until the next
// signed manifest is accepted, and never costs the recorded components.
// The same holds for an "installId" or "refusedLauncherSha256" that is not a
// string.
LocalState load_local_state(const std::filesystem::path& path, SignedSerials serials = SignedSerials::Unused);

// The exact indented layout, written through a sibling temporary file so a
// crash or a full disk never leaves a truncated state.json. Errors start with
// "Cannot create state dir: ", "Serialize error: " or "Write error: ".
std::expected<void, std::string> save_local_state(const LocalState& state,
                                                  const std::filesystem::path& path,
                                                  const FileSystemCalls& calls = system_calls());

// The text save_local_state writes.
std::expected<std::string, std::string> render_local_state(const LocalState& state);

}  // namespace vdk
