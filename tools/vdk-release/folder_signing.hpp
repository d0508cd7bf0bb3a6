#pragma once
// `vdk-release sign`: the manifests of a published folder signed afresh (a
// new serial and expiry) without publishing anything again, so a release
// nearing its expiry is renewed on the machine that keeps the keys.
#include <expected>
#include <filesystem>
#include <string>

namespace vdk::release {

class ManifestSigner;

// Re-signs launcher-version.json (when present) and then version.json, whose
// "launcherSerial" follows the launcher manifest's new serial, and rewrites
// the upload plan. Error: a manifest missing or unreadable, or a write that failed.
std::expected<void, std::string> sign_folder(const std::filesystem::path& out, const ManifestSigner& signer);

}  // namespace vdk::release
