#include "flow/missing_installs.hpp"

#include <optional>
#include <string>

#include "common/log.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// What is wrong with the installed component at `target`, or nothing. A link
// counts as what it leads to: one the user made to a folder elsewhere is
// kept, one that leads nowhere is as good as nothing.
std::optional<std::string> missing(const ComponentManifest& component, const fs::path& target) {
    std::error_code error;
    const fs::file_status found = fs::status(target, error);
    if (found.type() == fs::file_type::not_found) return "is missing";
    if (error) return std::nullopt;
    if (component.kind != ComponentKind::File && !fs::is_directory(found)) return "is not a folder";
    return std::nullopt;
}

}  // namespace

void forget_missing_installs(const VersionManifest& manifest, LocalState& state, const fs::path& root) {
    const auto platform = manifest.platforms.find(std::string(PLATFORM_KEY));
    if (platform == manifest.platforms.end()) return;
    for (const ComponentManifest& component : platform->second.components) {
        const auto recorded = state.components.find(component.id);
        // An unusable destination was never installed, and is no path to look at.
        if (recorded == state.components.end() || !check_component_usable(component)) continue;
        const fs::path target = root / component.destination;
        const std::optional<std::string> reason = missing(component, target);
        if (!reason) continue;
        log::get(log::MAIN).warn("{} is recorded as installed, but {} {}: installing it again", component.id,
                                 display(target), *reason);
        state.components.erase(recorded);
    }
}

}  // namespace vdk
