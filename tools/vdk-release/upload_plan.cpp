/*
 * Lists the files of a release folder in upload order, with the Cache-Control for each, and writes
 * that list into the folder. upload_plan reads the manifests through read_manifest, adds the files
 * they name and then the manifests through add_manifest; write_upload_plan turns the result into
 * text. A manifest that cannot be read ends the work before a plan is written.
 */
#include "tools/vdk-release/upload_plan.hpp"

#include "common/atomic_file.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "tools/vdk-release/release_files.hpp"

namespace vdk::release {

namespace fs = std::filesystem;

namespace {

// 16 << 20 is 16,777,216 bytes, or 16 MiB.
constexpr std::size_t MANIFEST_LIMIT = 16 << 20;

// The parser is passed in, so both manifest kinds share the reading and have their path put in
// front of any error.
template <class Manifest, class Parse>
std::expected<Manifest, std::string> read_manifest(const fs::path& path, Parse parse) {
    auto text = read_small_file(path, MANIFEST_LIMIT);
    if (!text) return std::unexpected("Cannot read " + display(path) + ": " + text.error());
    auto manifest = parse(*text);
    if (!manifest) return std::unexpected(display(path) + " is not a manifest: " + manifest.error());
    return std::move(*manifest);
}

// The signature is pushed before its manifest, so a new manifest does not appear ahead of it. An
// unsigned folder has no .sig file and gets the manifest line alone.
void add_manifest(std::vector<PlannedUpload>& plan, const fs::path& out, std::string_view name) {
    const std::string signature = std::string(name) + ".sig";
    std::error_code error;
    if (fs::exists(out / signature, error)) plan.push_back({signature, std::string(FRESH_CACHE_CONTROL)});
    plan.push_back({std::string(name), std::string(FRESH_CACHE_CONTROL)});
}

}  // namespace

std::expected<std::vector<PlannedUpload>, std::string> upload_plan(const fs::path& out) {
    // version.json is required. The launcher's manifest may be absent, but one that exists and
    // cannot be read is an error, not skipped.
    auto release = read_manifest<VersionManifest>(out / VERSION_MANIFEST_NAME, parse_version_manifest);
    if (!release) return std::unexpected(release.error());
    std::optional<LauncherVersionManifest> launcher;
    std::error_code error;
    const fs::path launcher_path = out / LAUNCHER_MANIFEST_NAME;
    if (fs::exists(launcher_path, error)) {
        auto read = read_manifest<LauncherVersionManifest>(launcher_path, parse_launcher_manifest);
        if (!read) return std::unexpected(read.error());
        launcher = std::move(*read);
    }
    std::vector<PlannedUpload> plan;
    for (const NamedFile& file : named_files(*release, launcher)) {
        if (is_absolute_url(file.url)) continue;
        // The path is the url as the manifest gives it, which for a relative url is also the place
        // inside the folder.
        plan.push_back({file.url, std::string(file.content_named ? CONTENT_CACHE_CONTROL : FRESH_CACHE_CONTROL)});
    }
    if (launcher) add_manifest(plan, out, LAUNCHER_MANIFEST_NAME);
    // Must stay the last entry, since uploading it is what shows clients the new release.
    add_manifest(plan, out, VERSION_MANIFEST_NAME);
    return plan;
}

std::expected<void, std::string> write_upload_plan(const fs::path& out) {
    auto plan = upload_plan(out);
    if (!plan) return std::unexpected(plan.error());
    std::string text =
        "# Upload in this order, setting each file's Cache-Control as given: payloads first, then each\n"
        "# signature with its manifest, version.json last. <path>\\t<Cache-Control>\n";
    // A line reads, for example, "version.json", a tab, then "no-cache".
    for (const PlannedUpload& upload : *plan) text += upload.path + "\t" + upload.cache_control + "\n";
    const fs::path path = out / UPLOAD_PLAN_NAME;
    // The text is complete before this point, so a failed plan leaves an earlier upload-plan.txt
    // alone.
    if (auto written = write_file_atomically(path, text, 0644); !written) {
        return std::unexpected("Cannot write " + display(path) + ": " + written.error());
    }
    return {};
}

}  // namespace vdk::release
