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

std::string download_file_name(std::string_view id, std::string_view url) {
    std::string name(id);
    if (url.ends_with(".tar.gz")) return name + ".tar.gz";
    const auto dot = url.rfind('.');
    if (dot != std::string_view::npos && url.find('/', dot) == std::string_view::npos) {
        name += url.substr(dot);
    }
    return name;
}

}  // namespace vdk
