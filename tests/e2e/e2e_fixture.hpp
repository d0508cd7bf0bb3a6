#pragma once
// Drives the real launcher binary the way a user starts it: copied into a
// download folder, HOME in a throwaway folder, no display, and the update
// server replaced by a loopback server that serves a release generated here
// with real archive tools.
//
// Each test runs in a sandbox folder that holds HOME, the download folder, the
// server's files and the application's record; TMPDIR points into it too.
// Every test ends with clean-state checks: no launcher still running, no
// staging folder, temporary sibling, download or resume record left, nothing
// the launcher wrote in the sandbox outside HOME and the download folder,
// no request the server could not answer unless the test expected it, and
// the requests the server got exactly those the test declared: a test that
// starts a launcher says what it is meant to fetch, so a needless download,
// or one that should have come and did not, fails it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {

struct ReleaseComponent {
    std::string id;
    std::string version;
    std::string url;  // as written into the manifest
    std::string sha256;
    std::uint64_t size = 0;
    std::string type;
    std::string destination;
    std::string served_path;  // request path on the server, "/components/..."
};

// What the started application wrote about itself.
struct AppRecord {
    int argument_count = -1;
    std::string parent_exe;
    int parent_argument_count = -1;
    std::map<std::string, std::string> vdk_variables;
};

class LauncherE2ETest : public ::testing::Test {
protected:
    LauncherE2ETest();
    ~LauncherE2ETest() override;
    void TearDown() override;

    // `path` is left behind on purpose (a killed launcher's partial download
    // and its resume record, another program's file named like a temporary
    // one): the end-of-test checks accept it.
    void expect_left_behind(const std::filesystem::path& path);

    // Adds to the requests this test's launchers are meant to make: each
    // path (with any query) once for every time it is listed, asked for
    // whole or by a byte range. Over the whole test, in any order (the
    // launchers of a test may race), the server must get these and no others.
    // A test that starts a launcher declares, if only `expect_requests({})`.
    void expect_requests(const std::vector<std::string>& paths);
    void expect_ranged_requests(const std::vector<std::string>& paths);

    // The four components of a release, freshly generated and served. A
    // `tag` changes the content (and so the digest) for a later release.
    ReleaseComponent java_runtime(const std::string& tag = "");  // tar.gz, bin/java an ELF stored 0644
    ReleaseComponent backend(const std::string& tag = "");       // a plain file copied into java/
    ReleaseComponent application();   // ZIP with the executable start script
    ReleaseComponent interface();     // ZIP with index.html
    // The application stand-in (a shell script that records its start), for
    // tests that put an application folder together themselves.
    void write_app_script(const std::filesystem::path& file) const;

    void serve_version_manifest(const std::vector<ReleaseComponent>& components,
                                const std::string& version = "1.4.2");
    // The version.json serve_version_manifest writes, for a test to add to.
    static nlohmann::ordered_json release_json(const std::vector<ReleaseComponent>& components,
                                               const std::string& version);
    // Publishes `launcher_file` at /launcher/vellora-vdk-client under the
    // digest `sha256` (its own digest when empty).
    void serve_launcher(const std::filesystem::path& launcher_file, std::string sha256 = {});
    // Publishes the running build's own digest, so no self-update happens.
    void serve_current_launcher();

    struct Run {
        ProcessResult result;
        std::string log;  // launcher.log after the run
    };
    // Serves `release` (with the running build as the launcher) and installs
    // it by a first start, which must start the application; the
    // application's record is removed again, so the next one is the next
    // start's. Its requests are declared. Call through ASSERT_NO_FATAL_FAILURE.
    void install_first(const std::vector<ReleaseComponent>& release);
    // Starts `executable` (by default the copy in the download folder) from
    // the download folder and waits for it.
    Run start_launcher(std::optional<std::filesystem::path> executable = std::nullopt,
                       std::optional<std::string> update_url = std::nullopt);

    // Starts the download folder's launcher with HOME at `other_home` (below
    // home(), so the end-of-test checks cover it), for a test with many installs.
    Run start_launcher_in_home(const std::filesystem::path& other_home);

    // Waits for the application's record (the launcher exits about half a
    // second after starting it); nothing when it never appears.
    std::optional<AppRecord> wait_for_app(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool app_started() const;
    // How often the application was started in this test (every start counts).
    std::size_t app_start_count() const;
    // Launchers of this test still running (from the download folder or the install path).
    std::vector<int> launcher_processes() const;

    // An address on 127.0.0.1 whose port is held but never listened on:
    // connections are refused, like a machine without network.
    std::string unreachable_url();

    std::string state_json_for(const std::vector<ReleaseComponent>& components,
                               const std::string& version = "1.4.2") const;
    std::vector<std::string> component_requests(const std::vector<ReleaseComponent>& components) const;
    // What a start against the server's root asks for: both manifests, then
    // each of `fetched` whole.
    std::vector<std::string> start_requests(const std::vector<ReleaseComponent>& fetched = {}) const;
    // Every file and folder below `folder`, relative, sorted.
    static std::vector<std::string> listing(const std::filesystem::path& folder);
    // Launcher siblings, downloads in the install root's temp folder and
    // resume records below HOME and the download folder that no test
    // declared, relative to the sandbox, sorted.
    std::vector<std::string> leftovers() const;

    std::filesystem::path home() const { return root_ / home_name_; }
    std::filesystem::path downloads() const { return root_ / "Downloads"; }
    std::filesystem::path served() const { return root_ / "srv"; }
    std::filesystem::path install_root() const { return home() / ".vellora-vdk-client"; }
    std::filesystem::path installed_launcher() const { return home() / ".local/bin/vellora-vdk-client"; }
    std::filesystem::path downloaded_launcher() const { return downloads() / "vellora-vdk-client"; }
    std::filesystem::path record_file() const { return root_ / "records" / "app.txt"; }
    std::filesystem::path temp_folder() const { return root_ / "tmp"; }  // the launcher's TMPDIR

    TempDir root_;
    // The home folder's name below root_ (a test may pick another, and then
    // creates it), and HOME as the launcher gets it (empty: home() itself).
    std::string home_name_ = "home";
    std::string home_variable_;
    std::unique_ptr<HttpServer> server_;
    // The X display the launcher opens its window on; none: headless.
    std::optional<std::string> display_;
    // More variables for the launcher's environment (a proxy, a certificate store).
    std::map<std::string, std::string> launcher_environment_;
    // How long start_launcher waits before it kills the launcher's process group.
    std::chrono::milliseconds launcher_timeout_ = std::chrono::seconds(60);

private:
    ReleaseComponent publish(const std::string& id, const std::string& version,
                             const std::filesystem::path& file, const std::string& type,
                             const std::string& destination, bool absolute_url);
    // The sandbox outside HOME, the download folder and the application's
    // records: every entry, and each file's size and modification time.
    std::vector<std::string> sandbox_outside() const;
    Run run_launcher(const std::filesystem::path& executable, std::optional<std::string> update_url,
                     const std::string& home_value, const std::filesystem::path& root);
    void declare_requests(const std::vector<std::string>& paths, bool ranged);
    // The requests the server got against those declared: a line for each
    // request asked for more or fewer times than expected.
    std::vector<std::string> traffic_differences() const;

    std::filesystem::path work_;  // where archives are put together
    int held_port_fd_ = -1;
    std::vector<std::filesystem::path> left_behind_;
    // How often each request is expected, by path and whether ranged.
    using RequestKey = std::pair<std::string, bool>;
    std::map<RequestKey, std::size_t> expected_requests_;
    bool traffic_declared_ = false;
    std::atomic<bool> launcher_started_ = false;
    std::mutex written_outside_mutex_;  // two launchers may run at once
    std::vector<std::string> written_outside_;
};

}  // namespace vdk::test
