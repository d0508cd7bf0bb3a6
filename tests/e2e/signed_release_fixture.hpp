#pragma once
// A release published by vdk-release (signed or not) below /vendor on the
// test server, and the launcher that starts against it: by default the one
// built with two test keys (vellora-vdk-client-keyed).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/run_tool.hpp"

namespace vdk::test {

// Where vdk-release publishes on the test server.
inline const std::string VENDOR = "/vendor";

class SignedReleaseTest : public LauncherE2ETest {
public:
    // The published release folder, for the cases that alter it.
    std::filesystem::path out() const { return served() / VENDOR.substr(1); }

    // Takes a published file away; the launcher is meant to meet a 404 for it.
    void unpublish(const std::string& name) {
        std::filesystem::remove(out() / name);
        server_->expect_missing(VENDOR + "/" + name);
    }

    static void flip_byte(const std::filesystem::path& file, std::size_t from_end) {
        std::string bytes = read_file(file);
        bytes[bytes.size() - from_end] ^= 0x01;
        write_file(file, bytes);
    }

protected:
    explicit SignedReleaseTest(std::filesystem::path launcher = VDK_KEYED_LAUNCHER_BINARY) : launcher_(std::move(launcher)) {
        std::filesystem::copy_file(launcher_, downloaded_launcher(), std::filesystem::copy_options::overwrite_existing);
    }

    std::string base_url() const { return server_->base_url() + VENDOR; }

    // Publishes the four components (and this launcher) with vdk-release and
    // the given extra arguments (--sign-key, --serial ...).
    void publish(const std::vector<std::string>& extra, const std::string& release = "1.0.0") {
        if (components_.empty()) components_ = {java_runtime(), backend(), application(), interface()};
        // Bare file names, so the expected requests follow from the files.
        std::vector<std::string> argv = {VDK_RELEASE_BINARY, "--release", release, "--out", out().string(),
                                         "--launcher", launcher_.string(), "--plain-urls"};
        for (const auto& c : components_) {
            argv.push_back("-c");
            argv.push_back("id=" + c.id + ",file=" + (served() / c.served_path.substr(1)).string() +
                           ",destination=" + c.destination);
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        run_tool(argv, root_.path());
    }

    Run start(std::optional<std::filesystem::path> executable = std::nullopt) { return start_launcher(executable, base_url()); }

    // Publishes, signed by "first" with `serial`, a release whose launcher is
    // another one than the installed copy (its bytes and `tag`), served as
    // `name`; returns that launcher's file.
    std::filesystem::path publish_another_launcher(const std::string& name, const std::string& tag,
                                                   const std::string& serial) {
        const std::filesystem::path other = root_.path() / "other" / name;
        write_file(other, read_file(installed_launcher()) + tag);
        const std::filesystem::path usual = std::exchange(launcher_, other);
        publish({"--sign-key", test_private_key("first").string(), "--serial", serial});
        launcher_ = usual;
        return other;
    }

    // A first start of a correctly signed release.
    void install_release(const std::vector<std::string>& extra) {
        publish(extra);
        expect_whole_install();
        ASSERT_EQ(start().result.exit_code, 0);
        ASSERT_TRUE(wait_for_app());
        std::filesystem::remove(record_file());
    }

    std::vector<std::string> manifest_requests() const {
        return {VENDOR + "/launcher-version.json", VENDOR + "/launcher-version.json.sig", VENDOR + "/version.json",
                VENDOR + "/version.json.sig"};
    }
    std::vector<std::string> component_paths() const {
        std::vector<std::string> paths;
        for (const auto& c : components_) paths.push_back(VENDOR + "/" + std::filesystem::path(c.served_path).filename().string());
        return paths;
    }
    // What a start that downloads every component whole asks for besides the
    // manifests: each component, and each ZIP's index first (vdk-release
    // writes one; it tells the free-space check what the archive unpacks to).
    std::vector<std::string> whole_download_paths() const {
        std::vector<std::string> paths;
        for (const std::string& path : component_paths()) {
            if (path.ends_with(".zip")) paths.push_back(path + ".index.json");
            paths.push_back(path);
        }
        return paths;
    }
    // A start that verifies both manifests and downloads every component.
    void expect_whole_install() {
        expect_requests(manifest_requests());
        expect_requests(whole_download_paths());
    }
    // A start that verifies both manifests and updates the backend alone.
    void expect_backend_update() {
        expect_requests(manifest_requests());
        expect_requests({component_paths()[1]});
    }

    std::filesystem::path launcher_;
    std::vector<ReleaseComponent> components_;
};

}  // namespace vdk::test
