/*
 * Converts between state.json and LocalState. Loading runs from a bounded read through a UTF-8
 * check and strict parsing to decode, and a failure at any of these steps ends in a default state.
 * Saving renders the whole text first and then replaces the file atomically. The keys written by
 * render_local_state must match those decode reads, or a value is lost on the next load.
 */
#include "config/local_state.hpp"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/read_file.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"
#include "common/try_assign.hpp"

namespace vdk {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Anything larger is not a state this launcher wrote: reading it whole would
// only cost memory.
constexpr std::size_t MAX_STATE_SIZE = 16 * 1024 * 1024;

// A recorded value of ours (a serial, a text) of the wrong type reads as
// absent rather than making the whole state unreadable.
template <class T>
std::optional<T> or_absent(std::expected<std::optional<T>, std::string> value, const std::string& key) {
    // A missing key or null is already a successful empty optional, so only a wrong type or a
    // repeated key reaches the warning.
    if (value) return *value;
    log::get(log::MAIN).warn("Ignoring {} in state.json: {}", key, value.error());
    return std::nullopt;
}

// Two levels of strictness apply. An error in the version fields, components, "installed" or
// "installPath" returns at once and drops everything decoded so far, whereas the fields passed
// through or_absent are lost singly. A numeric "appVersion" thus costs the whole state, a numeric
// "installId" only the id.
std::expected<LocalState, std::string> decode(const StrictJson& doc, SignedSerials serials) {
    auto record = JsonRecord::of(doc, doc.root(), "state");
    if (!record) return std::unexpected(record.error());
    LocalState state;
    VDK_TRY_ASSIGN(state.app_version, record->optional_string("appVersion"));
    VDK_TRY_ASSIGN(state.launcher_version, record->optional_string("launcherVersion"));

    // The one top-level key that must be present: without an object here decoding fails, though an
    // empty object is accepted.
    auto components = record->required("components", json::value_t::object);
    if (!components) return std::unexpected(components.error());
    // Every occurrence of a repeated id must be a valid entry; the later one
    // is assigned last and so wins.
    for (const auto& [id, value] : doc.members(components->get())) {
        auto component = JsonRecord::of(doc, *value, "component");
        if (!component) return std::unexpected(component.error());
        ComponentState entry;
        VDK_TRY_ASSIGN(entry.version, component->required_string("version"));
        VDK_TRY_ASSIGN(entry.sha256, component->required_string("sha256"));
        state.components[id] = std::move(entry);
    }

    VDK_TRY_ASSIGN(state.installed, record->optional_bool("installed"));
    VDK_TRY_ASSIGN(state.install_path, record->optional_string("installPath"));

    state.install_id = or_absent(record->optional_string("installId"), "installId");
    state.refused_launcher_sha256 =
        or_absent(record->optional_string("refusedLauncherSha256"), "refusedLauncherSha256");
    // When unused, the serials stay unset even if the file holds them, and rendering then leaves
    // them out.
    if (serials == SignedSerials::Used) {
        state.version_serial = or_absent(record->optional_u64("versionSerial"), "versionSerial");
        state.launcher_serial = or_absent(record->optional_u64("launcherSerial"), "launcherSerial");
    }
    return state;
}

// Unset becomes an explicit null, which optional_string reads back as absent, so the key stays in
// the file.
json optional_value(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

LocalState load_local_state(const fs::path& path, SignedSerials serials) {
    auto text = read_regular_file(path, MAX_STATE_SIZE);
    // Checked before parsing, so stray bytes in a path or version yield the default state.
    if (!text || !is_valid_utf8(*text)) return LocalState{};
    auto doc = StrictJson::parse(*text);
    if (!doc) return LocalState{};
    auto state = decode(*doc, serials);
    return state ? *state : LocalState{};
}

std::expected<std::string, std::string> render_local_state(const LocalState& state) {
    try {
        // ordered_json keeps insertion order, so the assignments below fix the layout of the file;
        // component entries follow the sorted order of the std::map.
        nlohmann::ordered_json components = nlohmann::ordered_json::object();
        for (const auto& [id, component] : state.components) {
            nlohmann::ordered_json entry;
            entry["version"] = component.version;
            entry["sha256"] = component.sha256;
            components[id] = std::move(entry);
        }
        nlohmann::ordered_json root;
        root["appVersion"] = optional_value(state.app_version);
        root["launcherVersion"] = optional_value(state.launcher_version);
        root["components"] = std::move(components);
        root["installed"] = state.installed ? nlohmann::ordered_json(*state.installed) : nullptr;
        root["installPath"] = optional_value(state.install_path);
        // Unlike the five keys above, these are left out when unset instead of being written as
        // null.
        if (state.install_id) root["installId"] = *state.install_id;
        if (state.refused_launcher_sha256) root["refusedLauncherSha256"] = *state.refused_launcher_sha256;
        if (state.version_serial) root["versionSerial"] = *state.version_serial;
        if (state.launcher_serial) root["launcherSerial"] = *state.launcher_serial;
        // Indents by two spaces. dump throws on a string that is not valid UTF-8, and the handler
        // below turns that into the "Serialize error: " result.
        return root.dump(2);
    } catch (const json::exception& e) {
        return std::unexpected(std::string("Serialize error: ") + e.what());
    }
}

std::expected<void, std::string> save_local_state(const LocalState& state, const fs::path& path,
                                                  const FileSystemCalls& calls) {
    std::error_code error;
    // A folder that already exists is no error, so this can run on every save.
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected("Cannot create state dir: " + os_error_text(error));
    // Rendered before the file is touched: a state that cannot be serialised leaves the previous
    // state.json as it was.
    auto text = render_local_state(state);
    if (!text) return std::unexpected(text.error());
    auto written = write_file_atomically(path, *text, PLAIN_FILE_MODE, calls);
    if (!written) return std::unexpected("Write error: " + written.error());
    return {};
}

}  // namespace vdk
