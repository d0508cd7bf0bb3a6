#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/sibling_names.hpp"
#include "common/text.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

namespace {

std::string unusable(std::string_view field, const std::string& value) {
    return "unusable " + std::string(field) + " \"" + to_valid_utf8(value) + "\"";
}

// A NUL byte would silently cut the path short at the system call.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool usable_id(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos && !has_nul(id);
}

// Names inside the install root that belong to the launcher itself: a
// component placed there would destroy downloads, the state, the log or the
// lock that keeps two launchers apart.
bool reserved(const std::string& first_component) {
    return first_component == "temp" || first_component == "state.json" || first_component == "launcher.log" ||
           first_component == "launcher.lock";
}

bool usable_destination(const std::string& destination) {
    if (has_nul(destination)) return false;
    const std::filesystem::path path(destination);
    if (path.is_absolute() || destination.starts_with('/')) return false;
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text == "..") return false;
        if (text.empty() || text == ".") continue;
        // Named like what an interrupted launcher leaves behind, it would be
        // cleared away on the next start.
        if (is_sibling_name(text)) return false;
        parts.push_back(text);
    }
    // Nothing left means the install root itself.
    return !parts.empty() && !reserved(parts.front());
}

}  // namespace

std::expected<void, std::string> check_component_usable(const ComponentManifest& component) {
    if (!usable_id(component.id)) return std::unexpected(unusable("id", component.id));
    if (!usable_destination(component.destination)) {
        return std::unexpected(unusable("destination", component.destination));
    }
    return {};
}

}  // namespace vdk
