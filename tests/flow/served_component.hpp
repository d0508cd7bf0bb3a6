#pragma once
// A component as the batch receives it, for a file the test's server serves
// from `served`: its digest and size read from the file.
#include <filesystem>
#include <string>

#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "version_check/manifest.hpp"

namespace vdk::test {

inline ComponentUpdate served_component(const HttpServer& server, const std::filesystem::path& served,
                                        const std::string& id, const std::string& file, ComponentKind kind,
                                        const std::string& version) {
    ComponentUpdate update;
    update.id = id;
    update.version = version;
    update.url = file;
    update.sha256 = sha256_hex_of_file(served / file);
    update.size = std::filesystem::file_size(served / file);
    update.kind = kind;
    update.destination = id;
    update.download_url = server.url("/" + file);
    return update;
}

}  // namespace vdk::test
