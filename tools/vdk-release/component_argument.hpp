#pragma once
// One --component argument: "id=jre,file=dist/jre.tar.gz,destination=jre"
// with optional type, url and version.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vdk::release {

struct ComponentArgument {
    std::string id;
    std::filesystem::path file;
    std::string destination;
    std::string type;                    // "archive" unless the file is no archive
    std::optional<std::string> url;      // default: the file name, relative to the base
    std::optional<std::string> version;  // default: the release version
};

std::expected<ComponentArgument, std::string> parse_component_argument(const std::string& text);

}  // namespace vdk::release
