/*
 * Renews the manifests of a published folder in place by reading each one and writing it back with
 * the given signer. The launcher manifest goes first, version.json second with the signer's serial
 * recorded in it, and the upload plan last, once both are final. The first error ends the run.
 */
#include "tools/vdk-release/folder_signing.hpp"

#include "tools/vdk-release/release_files.hpp"
#include "tools/vdk-release/release_manifest.hpp"
#include "tools/vdk-release/release_signing.hpp"
#include "tools/vdk-release/rollout_publish.hpp"
#include "tools/vdk-release/upload_plan.hpp"

namespace vdk::release {

namespace fs = std::filesystem;

std::expected<void, std::string> sign_folder(const fs::path& out, const ManifestSigner& signer) {
    std::error_code error;
    const fs::path launcher = out / LAUNCHER_MANIFEST_NAME;
    // With an error code passed, a lookup that fails counts as no launcher manifest and does not
    // throw.
    const bool has_launcher = fs::exists(launcher, error);
    if (has_launcher) {
        auto manifest = current_manifest(launcher, &signer);
        if (!manifest) return std::unexpected(manifest.error());
        if (auto written = write_manifest(launcher, std::move(*manifest), &signer); !written) return written;
    }
    const fs::path release = out / VERSION_MANIFEST_NAME;
    auto manifest = current_manifest(release, &signer);
    if (!manifest) return std::unexpected(manifest.error());
    if (has_launcher) (*manifest)["launcherSerial"] = signer.serial();
    if (auto written = write_manifest(release, std::move(*manifest), &signer); !written) return written;
    return write_upload_plan(out);
}

}  // namespace vdk::release
