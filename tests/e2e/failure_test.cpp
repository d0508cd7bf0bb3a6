// Starts against a broken or hostile release, and the launcher's own update.
#include <algorithm>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "config/constants.hpp"
#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// `a` comes by value, so the caller's list stays as it was. The order is kept, `a` first and then
// `b`, which matters where the result is compared with the order of the server's requests.
Paths concat(Paths a, const Paths& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only the stated files may exist outside the install root afterwards.
Paths outside_install_root(const Paths& everything) {
    // The entries are relative to the sandbox. The first prefix drops the install root and all
    // below it, while "home/.local/..." stays. "srv" and "work" are the fixture's own folders, not
    // something the launcher wrote. The sorted order of the input is kept, so the result can be
    // compared as a whole.
    Paths outside;
    for (const auto& entry : everything) {
        if (!entry.starts_with("home/.vellora-vdk-client") && !entry.starts_with("srv") &&
            !entry.starts_with("work")) {
            outside.push_back(entry);
        }
    }
    return outside;
}

// Sorted like the output of `listing`, folders included, because the tests compare the two for
// equality. "records" and "tmp" stand without children: a started application's record or a file
// left in TMPDIR would break the comparison as well.
const Paths AFTER_SELF_INSTALL = {
    "Downloads",
    "Downloads/vellora-vdk-client",
    "home",
    "home/.local",
    "home/.local/bin",
    "home/.local/bin/vellora-vdk-client",
    "home/.local/share",
    "home/.local/share/applications",
    "home/.local/share/applications/vellora-vdk-client.desktop",
    "home/.local/share/icons",
    "home/.local/share/icons/vellora-vdk-client.png",
    "records",
    "tmp",
};

class FailureTest : public LauncherE2ETest {};

TEST_F(FailureTest, DigestMismatchOnTheSecondOfThreeStopsTheRun) {
    ReleaseComponent broken = backend();
    // Kept before the next line overwrites it: the expected error text quotes both digests.
    const std::string actual = broken.sha256;
    // 64 hex digits, so it has the form of a SHA-256 digest; the download itself goes through and
    // only the comparison fails.
    broken.sha256 = std::string(64, 'e');
    const std::vector<ReleaseComponent> release = {java_runtime(), broken, application()};
    serve_version_manifest(release);
    serve_current_launcher();
    // The run stops at the backend: the application is never asked for.
    expect_requests(start_requests({release[0], release[1]}));

    const Run run = start_launcher();

    // A failed update still ends with exit code 0; the one line on standard error is what tells
    // the user.
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "ERROR: Update failed: Failed to download Backend: SHA256 mismatch: expected " +
                                  broken.sha256 + ", got " + actual + "\n");
    // A short wait, since a passing run spends all of it; the default limit would cost ten seconds
    // here.
    EXPECT_FALSE(wait_for_app(std::chrono::milliseconds(300)));
    // The runtime stays installed and recorded; nothing of the backend.
    const std::string state = read_file(install_root() / "state.json");
    // Compared as a whole text, so the layout is pinned too: two-space indent and no newline at
    // the end. "appVersion" stays null because the release was not completed, yet "installed" is
    // true and the one finished component is recorded.
    EXPECT_EQ(state,
              "{\n  \"appVersion\": null,\n  \"launcherVersion\": null,\n  \"components\": {\n"
              "    \"jre\": {\n      \"version\": \"21.0.5\",\n      \"sha256\": \"" + release[0].sha256 +
              "\"\n    }\n  },\n  \"installed\": true,\n  \"installPath\": \"" +
              installed_launcher().string() + "\"\n}");
    EXPECT_TRUE(fs::exists(install_root() / "jre/bin/java"));
    EXPECT_FALSE(fs::exists(install_root() / "java"));
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    // launcher.log alone tells what happened, without standard error.
    for (const std::string& line : std::vector<std::string>{" INFO vdk_launcher: Release 1.4.2\n",
                                   " INFO vdk_launcher: Pending backend " + release[1].version + " (",
                                   " INFO vdk_launcher: Downloaded jre: ",
                                   " INFO vdk_launcher: Installed jre in ",
                                   "ERROR vdk_launcher: Update failed: Failed to download Backend: SHA256 mismatch"}) {
        // Each fragment is searched for by itself and starts at the log level, so neither the text
        // in front of it nor the order of the lines is pinned.
        EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
    }
}

// One row per kind of refusal; which ids and destinations are unusable is
// the unit table's business (ComponentUsability).
TEST_F(FailureTest, UnusableIdOrDestinationIsRefusedBeforeAnyDownload) {
    // `shown_as` is how the error names the component: an id the launcher has no name for appears
    // as written, "jre" as "Java Runtime".
    struct Case {
        const char* id;
        const char* destination;
        const char* shown_as;
        const char* reason;
    };
    // Each row is wrong in one field only: the first has a usable destination, the second a usable
    // id. The reason in the error therefore shows which check refused it.
    const Case cases[] = {
        {"../../../escape", "app", "../../../escape", R"(unusable id "../../../escape")"},
        {"jre", "../../outside", "Java Runtime", R"(unusable destination "../../outside")"},
    };
    // Generated once and copied for each row, so the URL and digest stay valid and only the id or
    // the destination can cause the refusal.
    const ReleaseComponent good = java_runtime();
    serve_current_launcher();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("id '") + c.id + "', destination '" + c.destination + "'");
        // Each row is a first install. With the old home kept, the log, state and installed
        // launcher of one row would count as the result of the next.
        fs::remove_all(home());
        fs::create_directories(home());
        ReleaseComponent bad = good;
        bad.id = c.id;
        bad.destination = c.destination;
        serve_version_manifest({bad, application()});
        // Declarations add up over the test: two rows without a component make each manifest
        // expected twice, and a single component request would fail the end-of-test check.
        expect_requests(start_requests());

        const Run run = start_launcher();

        EXPECT_EQ(run.result.exit_code, 0);
        const std::string error = std::string("Update failed: Failed to install ") + c.shown_as + ": " + c.reason;
        EXPECT_EQ(run.result.err, "ERROR: " + error + "\n");
        EXPECT_NE(run.log.find("ERROR vdk_launcher: " + error + "\n"), std::string::npos) << run.log;
        // "../../outside", taken from home/.vellora-vdk-client, leads to "outside" beside home,
        // which is inside the sandbox and would show up in this listing.
        EXPECT_EQ(outside_install_root(listing(root_.path())), AFTER_SELF_INSTALL);
        // No temp folder and no component folder: the refusal comes before anything is prepared
        // for a download. The state file is there all the same, since the launcher has installed
        // itself by then.
        EXPECT_EQ(listing(install_root()), (Paths{"launcher.lock", "launcher.log", "state.json"}));
        EXPECT_FALSE(app_started());
    }
}

// Whatever a broken or hostile server sends ends in one error line, starts
// nothing and writes nothing outside the install root.
TEST_F(FailureTest, BrokenServerAnswersEndInTheRunsErrorText) {
    serve_current_launcher();
    const ReleaseComponent runtime = java_runtime();
    const ReleaseComponent jar = backend();
    const std::string fake_path = "/components/fake.tar.gz";
    struct Case {
        // `expected_error_start` is compared as a prefix. An entry that ends in a newline pins the
        // whole message, because standard error may hold just one newline; one that ends in ": "
        // leaves the rest of the line open.
        const char* name;
        // Called inside the loop, after the faults of the case before are cleared. The lambdas
        // capture by reference, so they use the release files generated once above.
        std::function<void()> arrange;
        std::string expected_error_start;
        Paths fetched;       // whole, after both manifests
        Paths resumed = {};  // by a range, where the body broke off
    };
    const std::vector<Case> cases = {
        {"component answers 404",
         [&] {
             serve_version_manifest({jar});
             server_->set_fault(jar.served_path, {{"status", 404}});
         },
         "Failed to download Backend: Download returned HTTP 404 Not Found\n", {jar.served_path}},
        {"component body breaks off",
         [&] {
             // The fault stays set for the repeated requests too: one request for the whole file,
             // then three by range, makes four before the run gives up.
             serve_version_manifest({jar});
             server_->set_fault(jar.served_path, {{"cut_after", 100}});
         },
         "Failed to download Backend: Download stream error: ", {jar.served_path},
         {jar.served_path, jar.served_path, jar.served_path}},
        {"archive that is no tar.gz",
         [&] {
             // The manifest carries the fake file's real digest, so the download passes its check
             // and the extraction is what fails. `substr(1)` turns "/components/fake.tar.gz" into
             // a relative path; with the leading slash, joining it to `served()` would drop
             // `served()` and name a file at the system's root.
             ReleaseComponent fake = runtime;
             write_file(served() / fake_path.substr(1), "not gzip at all");
             fake.url = fake_path.substr(1);
             fake.served_path = fake_path;
             fake.sha256 = sha256_hex_of_file(served() / fake_path.substr(1));
             serve_version_manifest({fake});
         },
         "Failed to install Java Runtime: Cannot extract tar.gz: ", {fake_path}},
        {"version.json is not JSON", [&] { write_file(served() / "version.json", "{\"version\": "); },
         "Internet connection required for first install.\n", {}},
        {"version.json answers 500",
         [&] {
             serve_version_manifest({jar});
             server_->set_fault("/version.json", {{"status", 500}});
         },
         "Internet connection required for first install.\n", {}},
        {"no entry for this platform",
         [&] { write_file(served() / "version.json", R"({"version": "1", "platforms": {}})"); },
         "No components available for this platform.\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(home());
        // Must come before `arrange`, which may set a new fault. Without it the 404 set for the
        // backend in the first case would still be answered in the second.
        server_->clear_faults();
        c.arrange();
        expect_requests(concat(start_requests(), c.fetched));
        expect_ranged_requests(c.resumed);

        const Run run = start_launcher();

        EXPECT_EQ(run.result.exit_code, 0);
        // Only the start is compared, as some cases end in details the table leaves open; the
        // newline count below makes sure that no second error line follows.
        EXPECT_TRUE(run.result.err.starts_with("ERROR: Update failed: " + c.expected_error_start))
            << run.result.err;
        EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << run.result.err;
        EXPECT_EQ(outside_install_root(listing(root_.path())), AFTER_SELF_INSTALL);
        EXPECT_FALSE(app_started());
    }
}

// A launcher built without release keys takes a manifest's size as a weight
// for the progress bar and nothing else: a size of 0, one a byte short or one
// ten times too large still installs what the digest names.
struct WrongSize {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    std::string name;
    // A function and not a number, because the true size is known only once the backend has been
    // generated.
    std::function<std::uint64_t(std::uint64_t)> announced;  // from the true size
};

class WrongSizeTest : public FailureTest, public ::testing::WithParamInterface<WrongSize> {};

TEST_P(WrongSizeTest, StillInstallsInALauncherWithoutKeys) {
    serve_current_launcher();
    ReleaseComponent backend_file = backend();
    // Read from the served file, so the true size and the expected content do not depend on what
    // the manifest will announce.
    const std::string bytes = read_file(served() / backend_file.served_path.substr(1));
    // Changes the manifest entry alone; the served file and its digest stay. For a file of 500
    // bytes the three rows announce 0, 499 and 5000.
    backend_file.size = GetParam().announced(bytes.size());
    const std::vector<ReleaseComponent> release = {backend_file, application()};
    serve_version_manifest(release);
    // Each component once and whole: a wrong size must lead neither to a second try nor to a
    // request by range.
    expect_requests(start_requests(release));

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(read_file(install_root() / backend_file.destination), bytes);
    EXPECT_EQ(read_file(install_root() / "state.json"), state_json_for(release));
}

// `n - 1` needs a file of at least one byte, as the unsigned size would wrap around at 0.
INSTANTIATE_TEST_SUITE_P(Sizes, WrongSizeTest,
                         ::testing::Values(WrongSize{"Zero", [](std::uint64_t) { return 0; }},
                                           WrongSize{"OneByteShort", [](std::uint64_t n) { return n - 1; }},
                                           WrongSize{"TenTimesTooLarge", [](std::uint64_t n) { return n * 10; }}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FailureTest, DifferentPublishedLauncherReplacesTheInstalledOneAndRestarts) {
    const fs::path newer = root_ / "work/newer-launcher";
    // A real launcher with bytes added behind its ELF image: it still runs, but its digest
    // differs, which makes it count as another release.
    fs::copy_file(VDK_LAUNCHER_BINARY, newer);
    { std::ofstream(newer, std::ios::app | std::ios::binary) << "\nnext release\n"; }
    // The stream above closes at the end of its block, so the added bytes are on disk before the
    // file is published and its digest taken.
    serve_launcher(newer);
    const std::vector<ReleaseComponent> release = {backend(), application()};
    serve_version_manifest(release);

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(read_file(installed_launcher()), read_file(newer)) << "replaced in place";
    // The installed copy fetched the new launcher; the new one, restarted,
    // found itself current and went on with the components.
    const Paths fetched = concat({"/launcher-version.json", "/launcher/vellora-vdk-client"}, start_requests(release));
    // Stricter than the declared requests, which may come in any order. Six are expected: the
    // launcher manifest and the launcher, then after the restart both manifests and the two
    // components.
    EXPECT_EQ(server_->request_paths(), fetched);
    // The declaration is compared at the end of the test, so it may follow the run, but without it
    // these six requests would count as undeclared.
    expect_requests(fetched);
    const auto app = wait_for_app();
    // An assertion that ends the test, because the next lines read through `app`.
    ASSERT_TRUE(app);
    // The application must be the child of the installed copy, not of the one in the download
    // folder.
    EXPECT_EQ(app->parent_exe, installed_launcher().string());
    EXPECT_EQ(app->parent_argument_count, 1) << "restarted without arguments";
    EXPECT_EQ(listing(install_root() / "temp"), Paths{});
    // The old image's lines survive the restart, which continues the log.
    const std::size_t handed_over = run.log.find(" INFO vdk_launcher::self_update: Self-update: new=");
    EXPECT_NE(handed_over, std::string::npos) << run.log;
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Downloaded launcher: "), std::string::npos) << run.log;
    const std::string version_line = " INFO vdk_launcher: Launcher " + std::string(LAUNCHER_VERSION) + " for linux-x64";
    // Searched from the hand-over on: both images are the same build and log the same version, so
    // a match further up would say nothing about the restarted one.
    EXPECT_NE(run.log.find(version_line, handed_over), std::string::npos) << run.log;
}

// A launcher built without release keys never compares the manifest's size
// with the download: only the digest decides, so a size the server got
// wrong, smaller or larger, costs nothing.
TEST_F(FailureTest, AnUnsignedLauncherSizeIsNeverComparedWithItsDownload) {
    const fs::path newer = root_ / "work/newer-launcher";
    fs::copy_file(VDK_LAUNCHER_BINARY, newer);
    { std::ofstream(newer, std::ios::app | std::ios::binary) << "\nnext release\n"; }
    serve_launcher(newer);
    // `serve_launcher` has to run first, as it writes this manifest. Only the size is changed; the
    // digest still names the served file.
    auto manifest = nlohmann::json::parse(read_file(served() / "launcher-version.json"));
    manifest["platforms"]["linux-x64"]["size"] = 1000;
    write_file(served() / "launcher-version.json", manifest.dump(2));
    const std::vector<ReleaseComponent> release = {backend(), application()};
    serve_version_manifest(release);
    expect_requests(concat({"/launcher-version.json", "/launcher/vellora-vdk-client"}, start_requests(release)));

    const Run run = start_launcher();

    EXPECT_EQ(run.result.err, "");
    // Equal bytes, the added ones included, show that the update was applied in spite of the
    // announced size.
    EXPECT_EQ(read_file(installed_launcher()), read_file(newer)) << run.log;
    EXPECT_TRUE(wait_for_app());
}

TEST_F(FailureTest, PublishedLauncherFailingItsDigestIsSkippedWithAWarning) {
    const std::string published = std::string(64, 'c');
    // The served file is the running build, but the manifest names another digest. The launcher
    // thus takes it for an update, fetches it, and finds the mismatch only after the download.
    serve_launcher(VDK_LAUNCHER_BINARY, published);
    const std::vector<ReleaseComponent> release = {backend(), application()};
    serve_version_manifest(release);
    // The launcher's download once, and no restart.
    expect_requests(start_requests(release));
    expect_requests({"/launcher/vellora-vdk-client"});

    const Run run = start_launcher();

    EXPECT_EQ(run.result.exit_code, 0);
    // Unlike a component's failed digest, which stops the run with an error, a failed launcher
    // update is a warning in the log and leaves standard error empty.
    EXPECT_EQ(run.result.err, "");
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Launcher download failed: SHA256 mismatch: expected " +
                           published + ", got " + sha256_hex_of_file(VDK_LAUNCHER_BINARY) + "\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(read_file(installed_launcher()), read_file(VDK_LAUNCHER_BINARY));
    EXPECT_TRUE(wait_for_app()) << "the run went on";
}

}  // namespace
}  // namespace vdk::test
