// What the install root's temp folder keeps between starts: once a start has
// read the release manifest, only what a pending update can still use; and a
// download that verified but could not be installed is installed by the next
// start from there, without asking the server for it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

const std::string LAUNCHER_PATH = "/launcher/vellora-vdk-client";
const std::string DRIVER_PATH = "/components/pkcs11.so";
// The digest a launcher manifest publishes that no build has.
const std::string OTHER_LAUNCHER_DIGEST(64, 'a');

class TempFolderTest : public LauncherE2ETest {
public:
    using LauncherE2ETest::serve_launcher;
    using LauncherE2ETest::serve_version_manifest;
    HttpServer& server() { return *server_; }
    fs::path temp() const { return install_root() / "temp"; }
    fs::path victim() const { return root_.path() / "victim.txt"; }

    void install_first_release() {
        release_ = {backend(), application()};
        serve_version_manifest(release_);
        serve_current_launcher();
        expect_requests(start_requests(release_));
        const Run first = start_launcher();
        ASSERT_EQ(first.result.err, "") << first.log;
        ASSERT_TRUE(wait_for_app());
        fs::remove(record_file());
    }

    // A PKCS#11 driver, a new component of release 2.
    ReleaseComponent driver() {
        const fs::path file = served() / DRIVER_PATH.substr(1);
        write_file(file, std::string(40000, 'd'));
        ReleaseComponent c;
        c.id = "pkcs11";
        c.version = "1.0";
        c.url = DRIVER_PATH.substr(1);
        c.sha256 = sha256_hex_of_file(file);
        c.size = fs::file_size(file);
        c.type = "file";
        c.destination = "pkcs11/libvdk-pkcs11.so";
        c.served_path = DRIVER_PATH;
        return c;
    }

    // The first bytes of a download, with the record that lets it resume.
    void plant_partial(const std::string& name, const std::string& url, const std::string& sha256,
                       std::uint64_t size) {
        write_file(temp() / name, std::string(1000, 'p'));
        const nlohmann::ordered_json record = {
            {"url", url}, {"sha256", sha256}, {"size", size}, {"validator", "\"planted\""}};
        write_file(temp() / (name + ".resume"), record.dump(2));
    }

    // What earlier starts may have left in temp. Returns every name planted.
    Paths plant_everything() {
        const ReleaseComponent& jar = release_[0];
        // A component now up to date, one dropped from the manifest, the
        // parts of an abandoned differential update, a record never renamed
        // into place, and things no launcher writes there.
        plant_partial("backend.jar", jar.url, jar.sha256, jar.size);
        plant_partial("ui.zip", server_->url("/components/ui.zip"), std::string(64, 'b'), 5000);
        write_file(temp() / "app.zip.parts", "parts");
        write_file(temp() / ".backend.jar.resume.tmp-4242", "{");
        write_file(temp() / "stray/inside.txt", "stray");
        write_file(victim(), "victim");
        fs::create_symlink(victim(), temp() / "victim-link");
        // Downloads that a pending update can resume (when it is pending).
        plant_partial("launcher_update_tmp", server_->url(LAUNCHER_PATH), OTHER_LAUNCHER_DIGEST,
                      fs::file_size(VDK_LAUNCHER_BINARY));
        const ReleaseComponent pkcs11 = driver();
        plant_partial("pkcs11.so", server_->url(DRIVER_PATH), pkcs11.sha256, pkcs11.size);
        return names_in(temp());
    }

    std::vector<ReleaseComponent> release_;
};

// What the server offers the start after the plants, and what temp then keeps.
struct SweepCase {
    std::string name;
    std::function<void(TempFolderTest&)> serve;
    Paths kept;
    std::string error;  // on standard error; empty: the application starts
    Paths resumed = {};  // the planted downloads the start asks the rest of
    friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

class TempSweep : public TempFolderTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(TempSweep, KeepsOnlyWhatAPendingUpdateCanStillUse) {
    const SweepCase& c = GetParam();
    install_first_release();
    const Paths planted = plant_everything();
    c.serve(*this);
    expect_requests(start_requests());
    expect_ranged_requests(c.resumed);

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, c.error) << run.log;
    EXPECT_EQ(app_started(), c.error.empty()) << run.log;
    EXPECT_EQ(names_in(temp()), c.kept);
    EXPECT_EQ(read_file(victim()), "victim");
    for (const std::string& name : planted) {
        const bool removed = std::find(c.kept.begin(), c.kept.end(), name) == c.kept.end();
        const std::string line = " INFO vdk_launcher: Removed " + (temp() / name).string() +
                                 ": no pending update can use it\n";
        EXPECT_EQ(run.log.find(line) != std::string::npos, removed) << name << "\n" << run.log;
    }
    for (const std::string& name : c.kept) expect_left_behind(temp() / name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempSweep,
    ::testing::Values(
        // The launcher manifest names another launcher than the planted
        // download's: that download can never be used.
        SweepCase{"a_start_with_nothing_pending_keeps_nothing", [](TempFolderTest&) {}, {}, ""},
        SweepCase{"a_failed_start_keeps_what_pending_updates_can_resume",
                  [](TempFolderTest& t) {
                      t.serve_launcher(VDK_LAUNCHER_BINARY, OTHER_LAUNCHER_DIGEST);
                      t.server().set_fault(LAUNCHER_PATH, {{"status", 500}});
                      t.serve_version_manifest({t.release_[0], t.release_[1], t.driver()});
                      t.server().set_fault(DRIVER_PATH, {{"status", 500}});
                  },
                  {"launcher_update_tmp", "launcher_update_tmp.resume", "pkcs11.so", "pkcs11.so.resume"},
                  "ERROR: Update failed: Failed to download PKCS#11 Driver: Download returned HTTP 500 Internal "
                  "Server Error\n",
                  {LAUNCHER_PATH, DRIVER_PATH}},
        SweepCase{"an_offline_start_judges_nothing",
                  [](TempFolderTest& t) { t.server().set_fault("/version.json", {{"status", 500}}); },
                  {".backend.jar.resume.tmp-4242", "app.zip.parts", "backend.jar", "backend.jar.resume",
                   "launcher_update_tmp", "launcher_update_tmp.resume", "pkcs11.so", "pkcs11.so.resume", "stray",
                   "ui.zip", "ui.zip.resume", "victim-link"},
                  ""}),
    by_name);

TEST_F(TempFolderTest, AVerifiedDownloadWhoseInstallFailedIsInstalledByTheNextStartWithoutARequest) {
    install_first_release();
    const ReleaseComponent jar = backend("release two");
    serve_version_manifest({jar, release_[1]});
    // A file where the backend's folder belongs: the download verifies, its
    // install cannot go on.
    fs::remove_all(install_root() / "java");
    write_file(install_root() / "java", "in the way");
    // The download once, by the failed start; the next asks for no component.
    expect_requests(start_requests({jar}));
    expect_requests(start_requests());

    const Run failed = start_launcher(installed_launcher());

    EXPECT_TRUE(failed.result.err.starts_with("ERROR: Update failed: Failed to install Backend: "))
        << failed.result.err;
    EXPECT_EQ(listing(temp()), Paths{"backend.jar"});
    fs::remove(install_root() / "java");

    const Run run = start_launcher(installed_launcher());

    EXPECT_EQ(run.result.err, "") << run.log;
    EXPECT_TRUE(wait_for_app());
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Using the download of backend kept from an earlier start (" +
                           std::to_string(jar.size) + " bytes, digest checked)\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), read_file(served() / jar.served_path.substr(1)));
    EXPECT_EQ(listing(temp()), Paths{});
}

}  // namespace
}  // namespace vdk::test
