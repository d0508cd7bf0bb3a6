#pragma once
// The upload plan written into every published folder (upload-plan.txt):
// each file the manifests name, in the order that keeps every client on a
// consistent release, with the Cache-Control it needs, for object storage
// where headers are set per object at upload.
//
// Payloads (components, indexes, deltas, launchers) go first, so a manifest
// never names a file not yet there; then each signature with its manifest,
// the launcher's before the release's, which names the launcher manifest's
// serial; version.json last. Manifests and signatures change under the same
// url: "no-cache". A file whose url names its content may be cached for
// good; one under a plain url changes under it too and gets "no-cache".
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vdk::release {

inline constexpr std::string_view UPLOAD_PLAN_NAME = "upload-plan.txt";
inline constexpr std::string_view FRESH_CACHE_CONTROL = "no-cache";
inline constexpr std::string_view CONTENT_CACHE_CONTROL = "public, max-age=31536000, immutable";

struct PlannedUpload {
    std::string path;  // relative to the folder
    std::string cache_control;
};

// The plan for the manifests in `out` (absolute urls are served elsewhere
// and left out). Error: a manifest that cannot be read.
std::expected<std::vector<PlannedUpload>, std::string> upload_plan(const std::filesystem::path& out);

// Writes upload_plan(out) to out/upload-plan.txt: a comment, then one line
// per file, "<path>\t<Cache-Control>".
std::expected<void, std::string> write_upload_plan(const std::filesystem::path& out);

}  // namespace vdk::release
