#include "flow/component_naming.hpp"

#include <array>
#include <utility>

namespace vdk {

std::string display_name(std::string_view id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> NAMES = {{
        {"jre", "Java Runtime"},
        {"backend", "Backend"},
        {"app", "Application"},
        {"ui", "Interface"},
        {"pkcs11", "PKCS#11 Driver"},
    }};
    for (const auto& [known, name] : NAMES) {
        if (id == known) return std::string(name);
    }
    return std::string(id);
}

std::string installing_status(std::string_view id) { return "Installing " + display_name(id) + "..."; }

std::string install_failure(std::string_view id, const std::string& cause) {
    return "Failed to install " + display_name(id) + ": " + cause;
}

std::string download_file_name(const ComponentManifest& component) {
    std::string name = component.id;
    if (const auto format = archive_format_of(component.kind)) return name.append(archive_extension(*format));
    const std::string_view url = component.url;
    const auto dot = url.rfind('.');
    if (dot != std::string_view::npos && url.find('/', dot) == std::string_view::npos) {
        name += url.substr(dot);
    }
    return name;
}

}  // namespace vdk
