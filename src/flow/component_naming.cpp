/*
 * Turns a component's id and url into the texts people read and the paths its temporary files
 * take. The status and failure texts all go through display_name, so a component is called the
 * same everywhere. The temporary paths all grow from download_file_name.
 */
#include "flow/component_naming.hpp"

#include <array>
#include <utility>

#include "config/paths.hpp"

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

std::string download_failure(std::string_view id, const std::string& cause) {
    return "Failed to download " + display_name(id) + ": " + cause;
}

std::string download_file_name(const ComponentManifest& component) {
    std::string name = component.id;
    const std::string_view url = component.url;
    if (url.ends_with(".tar.gz")) return name + ".tar.gz";
    // With id "app", "files/app.zip" gives "app.zip"; in "files.v2/app" the last dot is followed
    // by a slash, so the name stays "app".
    const auto dot = url.rfind('.');
    if (dot != std::string_view::npos && url.find('/', dot) == std::string_view::npos) {
        name += url.substr(dot);
    }
    return name;
}

ComponentTempFiles temp_files_of(const ComponentManifest& component) {
    const std::filesystem::path download = temp_dir() / download_file_name(component);
    // The suffix is appended, not swapped for the extension: "app.zip" gives "app.zip.delta", so
    // the four paths stay distinct.
    const auto beside = [&download](const char* suffix) {
        return std::filesystem::path(download.native() + suffix);
    };
    return {download, beside(".delta"), beside(".parts"), beside(".delta-tree")};
}

}  // namespace vdk
