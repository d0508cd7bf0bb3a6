// A published launcher that cannot run here never replaces the running one:
// the run goes on with the launcher it has, and later starts do not fetch
// the refused one again.
#include <fstream>
#include <string>
#include <vector>

#include "config/local_state.hpp"
#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

struct BrokenLauncher {
    std::string name;
    std::string script;  // what the published launcher does when started
    std::string reason;  // what the warning says of it
};

class LauncherTrialTest : public LauncherE2ETest, public ::testing::WithParamInterface<BrokenLauncher> {};

TEST_P(LauncherTrialTest, IsNotAppliedIsRecordedAndIsNotFetchedAgain) {
    const fs::path broken = root_ / "work/broken-launcher";
    // A script with an interpreter line can be started like a binary, so a row chooses by a few
    // shell words how the trial ends.
    write_file(broken, "#!/bin/sh\n" + GetParam().script + "\n");
    serve_launcher(broken);
    // `serve_launcher` publishes this same digest, so the download passes its check and only the
    // trial start can refuse the file.
    const std::string digest = sha256_hex_of_file(broken);
    const std::vector<ReleaseComponent> release = {backend(), application()};
    serve_version_manifest(release);
    expect_requests(start_requests(release));
    expect_requests({"/launcher/vellora-vdk-client"});

    const Run first = start_launcher();

    EXPECT_EQ(first.result.exit_code, 0);
    EXPECT_EQ(first.result.err, "");
    // The newline after the reason pins its end. A trial that exits gives its status and then what
    // it wrote to standard error; one killed by a signal gives the signal alone.
    EXPECT_NE(first.log.find(" WARN vdk_launcher: Launcher update not applied: the new launcher does not run here: " +
                             GetParam().reason + "\n"),
              std::string::npos)
        << first.log;
    EXPECT_EQ(read_file(installed_launcher()), read_file(VDK_LAUNCHER_BINARY)) << "the running launcher stays";
    // The state keeps the full digest, which is what the next start compares with the manifest;
    // the log line further down shows only its first 12 digits.
    EXPECT_EQ(load_local_state(install_root() / "state.json").refused_launcher_sha256, digest);
    EXPECT_EQ(listing(install_root() / "temp"), std::vector<std::string>{});
    // The launcher may exit before the application has written its record, so the first start is
    // awaited here before a second one is made.
    ASSERT_TRUE(wait_for_app());

    // Neither fetched nor tried again while the manifest names it.
    expect_requests(start_requests());
    // The components are installed by now, so this start asks for the two manifests only. Over
    // both starts that makes each manifest twice and the refused launcher once.
    const Run second = start_launcher(installed_launcher());
    EXPECT_EQ(second.result.err, "");
    EXPECT_NE(second.log.find("Launcher update " + digest.substr(0, 12) + " did not run here before; not tried again"),
              std::string::npos)
        << second.log;
    EXPECT_EQ(app_start_count(), 2u);
}

// The first row imitates the dynamic loader's message and its exit status 127. In the second, `$$`
// is the script's own process id, so the shell kills itself with signal 11 and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherTrialTest,
    ::testing::Values(
        BrokenLauncher{"linked_against_a_missing_library",
                       "echo 'vellora-vdk-client: error while loading shared libraries: libnew.so.9: cannot open "
                       "shared object file: No such file or directory' >&2; exit 127",
                       "exit status 127: vellora-vdk-client: error while loading shared libraries: libnew.so.9: "
                       "cannot open shared object file: No such file or directory"},
        BrokenLauncher{"crashing_at_start", "kill -SEGV $$", "killed by signal 11 (Segmentation fault)"}),
    by_name);

}  // namespace
}  // namespace vdk::test

namespace vdk::test {
namespace {

class LauncherCandidateTest : public LauncherE2ETest {
protected:
    // The running build at the top level, and a newer launcher offered as the
    // candidate to `percent` of the installs.
    std::filesystem::path serve_candidate(int percent) {
        // May be called more than once in a test, hence the overwriting copies. Starting from the
        // plain build each time, the added bytes go in once, and repeated calls yield the same
        // file and digest.
        const fs::path newer = root_ / "work/newer-launcher";
        fs::create_directories(newer.parent_path());
        fs::copy_file(VDK_LAUNCHER_BINARY, newer, fs::copy_options::overwrite_existing);
        { std::ofstream(newer, std::ios::app | std::ios::binary) << "\ncandidate build\n"; }
        fs::create_directories(served() / "launcher/candidate");
        fs::copy_file(newer, served() / "launcher/candidate/vellora-vdk-client", fs::copy_options::overwrite_existing);
        // Digest and size are taken from the file itself, so the manifest always matches what it
        // describes.
        const auto entry = [](const std::string& url, const fs::path& file) {
            return nlohmann::ordered_json{{"url", url}, {"sha256", sha256_hex_of_file(file)}, {"size", fs::file_size(file)}};
        };
        // A JSON object with one member needs double braces: `{{"percent", percent}}` is an
        // object, while a single pair of braces would make an array of two values. Nothing is
        // copied to the top-level URL here, since its digest is the running build's and no
        // launcher should ask for it.
        const nlohmann::ordered_json manifest = {
            {"version", "2026.0.8"},
            {"platforms", {{"linux-x64", entry("launcher/vellora-vdk-client", VDK_LAUNCHER_BINARY)}}},
            {"candidate",
             {{"version", "2026.0.9"},
              {"platforms", {{"linux-x64", entry("launcher/candidate/vellora-vdk-client", newer)}}},
              {"rollout", {{"percent", percent}}}}},
        };
        write_file(served() / "launcher-version.json", manifest.dump(2));
        return newer;
    }
};

TEST_F(LauncherCandidateTest, IsTakenByTheInstallsOfItsShareOnly) {
    const std::vector<ReleaseComponent> release = {backend(), application()};
    serve_version_manifest(release);

    // A share of 0 % admits no install and one of 100 % admits each, so the outcome does not
    // depend on how the launcher assigns an install to a share.
    serve_candidate(0);
    expect_requests(start_requests(release));
    const Run held_back = start_launcher();
    EXPECT_EQ(held_back.result.err, "");
    EXPECT_NE(held_back.log.find("Launcher 2026.0.8: candidate 2026.0.9 not yet for this install (share 0 %"),
              std::string::npos)
        << held_back.log;
    EXPECT_EQ(read_file(installed_launcher()), read_file(VDK_LAUNCHER_BINARY));
    // Awaited before the next start, so that the count of two at the end covers both.
    ASSERT_TRUE(wait_for_app());

    const fs::path newer = serve_candidate(100);
    // The candidate fetched, checked and put in place; the restarted one finds itself current.
    expect_requests({"/launcher-version.json", "/launcher/candidate/vellora-vdk-client"});
    // Together with the line above, the second start asks for the launcher manifest twice, before
    // and after its restart, and for the candidate and version.json once each.
    expect_requests(start_requests());
    const Run taken = start_launcher(installed_launcher());
    EXPECT_EQ(taken.result.err, "");
    EXPECT_NE(taken.log.find("Launcher 2026.0.9: candidate, share 100 %"), std::string::npos) << taken.log;
    EXPECT_EQ(read_file(installed_launcher()), read_file(newer));
    EXPECT_EQ(app_start_count(), 2u);
}

}  // namespace
}  // namespace vdk::test
