/*
 * Splits the argument at commas and each piece at its first equals sign, gathers the pairs in a
 * map, refuses unknown, repeated or missing keys, and builds the ComponentArgument from the map.
 */
#include "tools/vdk-release/component_argument.hpp"

#include <algorithm>
#include <map>

#include "common/archive_format.hpp"

namespace vdk::release {

std::expected<ComponentArgument, std::string> parse_component_argument(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // The <= lets an empty last piece be seen: for "id=a," start becomes 5, the size, and the
    // empty piece is refused for lacking an equals sign. After the last piece start is size + 1,
    // which ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string pair = text.substr(start, comma - start);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            return std::unexpected("expected key=value in \"" + pair + "\"");
        }
        // Later equals signs stay in the value, so url=get?f=1 gives "get?f=1"; a comma cannot be
        // part of a value.
        const std::string key = pair.substr(0, equals);
        if (key != "id" && key != "file" && key != "destination" && key != "type" && key != "url" &&
            key != "version") {
            return std::unexpected("unknown key \"" + key +
                                   "\" (known: id, file, destination, type, url, version)");
        }
        if (!fields.emplace(key, pair.substr(equals + 1)).second) {
            return std::unexpected("\"" + key + "\" given twice");
        }
        start = comma + 1;
    }
    for (const char* required : {"id", "file", "destination"}) {
        if (!fields.contains(required)) return std::unexpected(std::string("missing \"") + required + "\"");
    }
    ComponentArgument component;
    component.id = fields["id"];
    component.file = fields["file"];
    component.destination = fields["destination"];
    // A given type is taken as it stands; otherwise the file name decides.
    component.type = fields.contains("type") ? fields["type"]
                                        : (archive_format_of(component.file.filename()) ? "archive" : "file");
    if (fields.contains("url")) component.url = fields["url"];
    if (fields.contains("version")) component.version = fields["version"];
    return component;
}

}  // namespace vdk::release
