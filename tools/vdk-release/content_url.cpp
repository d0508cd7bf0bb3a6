/*
 * Builds file names that carry the start of the content's SHA-256 and hands them to a release
 * request as default urls. name_urls_by_content walks the components and then the launcher; for
 * one without a url it hashes the file and either keeps the name, when that already names the
 * content, or puts the digest before the extension. A url set by the caller stays as it is.
 */
#include "tools/vdk-release/content_url.hpp"

#include <cctype>

#include "common/sha256.hpp"
#include "tools/vdk-release/release_files.hpp"

namespace vdk::release {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DIGEST_DIGITS = 16;

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::string> content_url(const fs::path& file) {
    auto digest = sha256_of_file(file);
    if (!digest) return std::nullopt;
    // A file published before (taken from an earlier output folder) already
    // names its content: it keeps its name, and its url, cached for good.
    if (is_content_named(file.filename().string(), *digest)) return file.filename().string();
    return content_file_name(file, *digest);
}

}  // namespace

std::string content_file_name(const fs::path& file, std::string_view sha256) {
    const std::string name = file.filename().string();
    std::size_t dot = std::string::npos;
    // The name must be longer than the suffix: a file called just ".tar.gz" falls through to the
    // last dot and splits into ".tar" and ".gz".
    if (name.size() > 7 && lower_case(name.substr(name.size() - 7)) == ".tar.gz") {
        dot = name.size() - 7;
    } else if (const std::size_t last = name.rfind('.'); last != std::string::npos && last > 0) {
        dot = last;
    }
    const std::string stem = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return stem + "-" + std::string(sha256.substr(0, DIGEST_DIGITS)) + extension;
}

void name_urls_by_content(ReleaseRequest& request) {
    for (auto& component : request.components) {
        if (!component.url) component.url = content_url(component.file);
    }
    if (request.launcher && !request.launcher_url) request.launcher_url = content_url(*request.launcher);
}

}  // namespace vdk::release
