// Updates by delta: releases published by vdk-release with --previous, a
// ZIP, a tar.gz and a file component brought from release 1 to release 2 by
// one small file each, and every way that path is left for the next.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <functional>
#include <numeric>
#include <random>

#include "config/local_state.hpp"
#include "e2e/e2e_fixture.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// The leading slash makes this a URL path as the server records it. release_folder drops it with
// substr(1), because joining an absolute path with operator/ would replace served() instead of
// extending it.
const std::string VENDOR = "/vendor";
// Offsets given to edit for files of this size must stay at or below BIG - 16, which is 524272.
// The tests go up to 400000.
constexpr std::size_t BIG = 512 * 1024;

// A small edit in a big file, as a patch release makes one.
void edit(const fs::path& file, std::size_t at) {
    std::string bytes = read_file(file);
    // XOR with a nonzero value changes each of the 16 bytes and keeps the file's length. Nothing
    // checks the range, so the file must hold at least at + 16 bytes. A second edit at the same
    // offset would restore the old content.
    for (std::size_t i = 0; i < 16; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5a);
    write_file(file, bytes);
}

class DeltaUpdateTest : public LauncherE2ETest {
public:
    fs::path source(const std::string& what) const { return root_.path() / "src" / what; }
    fs::path release_folder(int release) const {
        std::string name = "r";  // appended: GCC 12 warns falsely about "r" + std::string
        name += std::to_string(release);
        return served() / VENDOR.substr(1) / name;
    }
    fs::path served_file(int release, const std::string& name) const { return release_folder(release) / name; }
    nlohmann::json manifest(int release) const {
        return nlohmann::json::parse(read_file(release_folder(release) / "version.json"));
    }
    nlohmann::json component_entry(int release, const std::string& id) const {
        const nlohmann::json document = manifest(release);
        for (const auto& entry : document["platforms"]["linux-x64"]["components"]) {
            if (entry["id"] == id) return entry;
        }
        return {};
    }
    fs::path delta_file(int release, const std::string& id, std::size_t which = 0) const {
        return release_folder(release) / component_entry(release, id)["deltas"][which]["url"].get<std::string>();
    }
    // The request path of a file of the release.
    std::string request_path(int release, const std::string& name) const {
        return VENDOR + "/r" + std::to_string(release) + "/" + name;
    }
    // The request path of the release's delta of `id` from release `from`.
    std::string delta_request(int release, const std::string& id, int from) const {
        const std::string base = component_entry(from, id)["sha256"];
        const nlohmann::json entry = component_entry(release, id);
        for (const auto& delta : entry["deltas"]) {
            if (delta["from"] == base) return request_path(release, delta["url"]);
        }
        ADD_FAILURE() << "release " << release << " has no delta of " << id << " from release " << from;
        return {};
    }
    fs::path installed(const std::string& relative) const { return install_root() / relative; }
    // Takes release 2's app delta away; the launcher is meant to meet a 404 for it.
    void unpublish_app_delta() {
        const fs::path delta = delta_file(2, "app");
        fs::remove(delta);
        server_->expect_missing(request_path(2, delta.filename().string()));
    }

    // Release 1: an application ZIP, a Java runtime tar.gz with a program
    // stored without its execute bits and a link, and the backend jar.
    void make_first_trees() {
        write_app_script(source("app/vellora-vdk-client"));
        for (int i = 1; i <= 6; ++i) {
            write_file(source("app/part/file" + std::to_string(i) + ".bin"), noise(static_cast<unsigned>(i), 64 * 1024));
        }
        write_file(source("app/data/big.bin"), noise(100, BIG));
        // The literal is split because a hex escape takes in every hex digit after it: written
        // together, the E of ELF would become part of the escape.
        write_file(source("jre/bin/java"), "\x7f" "ELF" + noise(200, 100 * 1024));
        write_file(source("jre/lib/modules"), noise(201, BIG));
        // The target is relative to the link's own folder, so the link still resolves wherever the
        // runtime is unpacked.
        fs::create_symlink("modules", source("jre/lib/current"));
        write_file(source("backend.jar"), noise(300, BIG));
    }

    // Release 2: a few bytes changed in each big file, and in the
    // application a file added, one removed and one made executable.
    void change_trees() {
        edit(source("app/data/big.bin"), 200000);
        write_file(source("app/new/added.txt"), "added in release 2\n");
        fs::remove(source("app/part/file3.bin"));
        // Only the mode changes here, so the delta counts this file as reused, not patched, yet
        // the installed tree must show the new mode.
        fs::permissions(source("app/part/file2.bin"), fs::perms(0755));
        edit(source("jre/lib/modules"), 300000);
        edit(source("backend.jar"), 400000);
    }

    // What vdk-release printed on standard output.
    std::string publish(int release, const std::vector<int>& previous = {}) {
        const fs::path work = root_.path() / ("build" + std::to_string(release));
        fs::create_directories(work);
        run_tool({"/usr/bin/zip", "-q", "-r", "-X", (work / "app.zip").string(), "."}, source("app"));
        run_tool({"/usr/bin/tar", "-czf", (work / "jre.tar.gz").string(), "-C", source("jre").string(), "."}, work);
        fs::copy_file(source("backend.jar"), work / "electron-backend.jar");
        std::vector<std::string> argv = {VDK_RELEASE_BINARY, "--release", std::to_string(release), "--out",
                                         release_folder(release).string(), "--plain-urls",
                                         "-c", "id=jre,file=" + (work / "jre.tar.gz").string() + ",destination=jre",
                                         "-c", "id=backend,file=" + (work / "electron-backend.jar").string() +
                                                   ",destination=java/electron-backend.jar",
                                         "-c", "id=app,file=" + (work / "app.zip").string() + ",destination=app"};
        for (int earlier : previous) {
            argv.push_back("--previous");
            argv.push_back(release_folder(earlier).string());
        }
        ProcessOptions options;
        options.working_dir = root_.path();
        const ProcessResult published = run_process(argv, options);
        EXPECT_EQ(published.exit_code, 0) << published.err;
        return published.out;
    }

    // A start against the release, which reads its manifest; no launcher is
    // published with it, so the launcher's manifest is a 404 it is meant to meet.
    Run start(int release) {
        server_->expect_missing(request_path(release, "launcher-version.json"));
        expect_requests({request_path(release, "launcher-version.json"), request_path(release, "version.json")});
        return start_launcher(std::nullopt, server_->base_url() + VENDOR + "/r" + std::to_string(release));
    }

    // Each component downloaded whole, the ZIP's index first for the space check.
    void install_release(int release) {
        expect_requests({request_path(release, "app.zip.index.json"), request_path(release, "app.zip"),
                         request_path(release, "jre.tar.gz"), request_path(release, "electron-backend.jar")});
        const Run run = start(release);
        ASSERT_EQ(run.result.err, "") << run.log;
        ASSERT_TRUE(wait_for_app()) << run.log;
        fs::remove(record_file());
        server_->clear_requests();
    }

    // Release 2 published with deltas from release 1, which is installed,
    // and a start that fetches one delta each and nothing of the archives.
    Run start_by_deltas() {
        change_trees();
        publish(2, {1});
        expect_requests({delta_request(2, "app", 1), delta_request(2, "jre", 1), delta_request(2, "backend", 1)});
        Run run = start(2);
        EXPECT_EQ(run.result.err, "") << run.log;
        EXPECT_TRUE(wait_for_app()) << run.log;
        return run;
    }

    // What a full install of the release's archive gives.
    Tree full_install(int release, const std::string& archive) {
        const fs::path into = root_.path() / ("full" + std::to_string(release)) / archive;
        // Clearing the folder lets the same archive be unpacked again within one test.
        fs::remove_all(into);
        fs::create_directories(into);
        auto installed = install_archive(served_file(release, archive), into / "tree", into);
        // gtest evaluates the streamed message only when the check fails, so error() is not called
        // on a successful result.
        EXPECT_TRUE(installed.has_value()) << installed.error();
        return snapshot(into / "tree");
    }

    std::uint64_t delivered_bytes() const {
        const auto deliveries = server_->deliveries();
        // The initial value's type is the type of the sum, so a plain 0 would add up in int.
        return std::accumulate(deliveries.begin(), deliveries.end(), std::uint64_t{0},
                               [](std::uint64_t sum, const Delivery& d) { return sum + d.bytes; });
    }

    std::string recorded_digest(const std::string& id) const {
        const LocalState state = load_local_state(install_root() / "state.json");
        // A component that was never recorded gives an empty string, which then fails the
        // comparison with a readable message where at() alone would throw.
        return state.components.contains(id) ? state.components.at(id).sha256 : std::string();
    }

    // Release `release` is installed, as a full install would have left it.
    void expect_release_installed(int release) {
        // The yardstick is the published archive installed directly, without the launcher, and not
        // the source tree. The update must therefore match what unpacking yields.
        EXPECT_EQ(snapshot(install_root() / "app"), full_install(release, "app.zip"));
        EXPECT_EQ(snapshot(install_root() / "jre"), full_install(release, "jre.tar.gz"));
        EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"),
                  read_file(served_file(release, "electron-backend.jar")));
        for (const std::string id : {"app", "jre", "backend"}) {
            // The recorded digest must be that of the published archive, even when the update
            // fetched only a delta. A later delta's "from" holds the same digest.
            EXPECT_EQ(recorded_digest(id), component_entry(release, id)["sha256"].get<std::string>()) << id;
        }
        EXPECT_EQ(listing(install_root() / "temp"), std::vector<std::string>{});
        EXPECT_EQ(launcher_processes(), std::vector<int>{});
    }
};

TEST_F(DeltaUpdateTest, AZipATarGzAndAFileComponentAreUpdatedByDeltaToWhatAFullInstallGives) {
    make_first_trees();
    publish(1);
    install_release(1);
    const fs::path unchanged = install_root() / "app/part/file1.bin";
    struct stat before {};
    ASSERT_EQ(::stat(unchanged.c_str(), &before), 0);

    const Run run = start_by_deltas();

    EXPECT_EQ(run.log.find("not used"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Updated app by delta: 6 files reused, 1 patched, 1 added; "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Updated jre by delta: 1 files reused, 1 patched, 0 added; "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Updated backend by delta: 0 files reused, 1 patched, 0 added; "), std::string::npos)
        << run.log;
    expect_release_installed(2);
    // An unchanged file is the installed one, linked; the three components
    // cost a few kilobytes where the ranges would fetch the changed files.
    struct stat after {};
    ASSERT_EQ(::stat(unchanged.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_LT(delivered_bytes(), 64u * 1024) << run.log;
}

// Release 2's manifest with the "tree" of every delta taken out.
nlohmann::json manifest_without_trees(DeltaUpdateTest& t) {
    nlohmann::json manifest = t.manifest(2);
    for (auto& entry : manifest["platforms"]["linux-x64"]["components"]) {
        for (auto& delta : entry["deltas"]) delta.erase("tree");
    }
    return manifest;
}

// What goes wrong on the way, and the reason the log gives.
struct FallbackCase {
    // Also becomes the test's name, so gtest accepts only letters, digits and underscores here.
    std::string name;
    std::function<void(DeltaUpdateTest&)> spoil;  // after release 2 is published
    // Compared with the text straight after "not used: ", so the start of the message is enough.
    std::string reason;
    friend void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }
};

class DeltaFallback : public DeltaUpdateTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(DeltaFallback, FallsToTheNextWayAndEndsWithReleaseTwo) {
    make_first_trees();
    publish(1);
    install_release(1);
    change_trees();
    publish(2, {1});
    GetParam().spoil(*this);
    // Every delta is tried; the application then comes by the archive's
    // index, its end and the ranges of the entries that changed.
    expect_requests({delta_request(2, "app", 1), delta_request(2, "jre", 1), delta_request(2, "backend", 1),
                     request_path(2, "app.zip.index.json")});
    expect_ranged_requests({request_path(2, "app.zip"), request_path(2, "app.zip"), request_path(2, "app.zip")});

    const Run run = start(2);

    EXPECT_EQ(run.result.err, "") << run.log;
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Delta update of app not used: " + GetParam().reason),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Updated app differentially"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Updated jre by delta"), std::string::npos) << run.log;
    expect_release_installed(2);
}

// Rewrites the app's first delta and binds the result into version.json, as
// a publisher with a broken tool would.
void republish_app_delta(DeltaUpdateTest& t, const std::function<void(std::string&)>& change) {
    const fs::path delta = t.delta_file(2, "app");
    std::string bytes = read_file(delta);
    change(bytes);
    write_file(delta, bytes);
    nlohmann::json manifest = t.manifest(2);
    for (auto& entry : manifest["platforms"]["linux-x64"]["components"]) {
        if (entry["id"] != "app") continue;
        entry["deltas"][0]["sha256"] = sha256_hex_of_file(delta);
        entry["deltas"][0]["size"] = bytes.size();
    }
    write_file(t.release_folder(2) / "version.json", manifest.dump(2));
}

// Puts in place of release 2's app delta one that vdk-release built for
// other trees (`change` makes them from release 2's), bound into
// version.json by its digest and size but not by its tree, as a stale delta,
// a broken tool or a server not the publisher's in a launcher without keys
// would: its delta.json and listing agree with each other, not with release 2.
std::function<void(DeltaUpdateTest&)> stale_app_delta(std::function<void(DeltaUpdateTest&)> change) {
    return [change](DeltaUpdateTest& t) {
        change(t);
        t.publish(22, {1});
        const std::string other = read_file(t.delta_file(22, "app"));
        republish_app_delta(t, [&](std::string& bytes) { bytes = other; });
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaFallback,
    ::testing::Values(
        FallbackCase{"a_base_file_changed_locally",
                     [](DeltaUpdateTest& t) { edit(t.installed("app/data/big.bin"), 1000); },
                     "the new tree differs from the release's listing: \"data/big.bin\" has other content"},
        FallbackCase{"a_delta_that_fails_its_digest",
                     [](DeltaUpdateTest& t) {
                         std::string bytes = read_file(t.delta_file(2, "app"));
                         bytes[bytes.size() / 2] ^= 0x01;
                         write_file(t.delta_file(2, "app"), bytes);
                     },
                     "the delta: SHA256 mismatch"},
        FallbackCase{"a_corrupted_patch",
                     [](DeltaUpdateTest& t) {
                         republish_app_delta(t, [](std::string& bytes) {
                             // A byte of the patch, past its local header and name.
                             std::size_t header = 0;
                             while (header != std::string::npos && bytes.compare(header + 30, 6, "patch/") != 0) {
                                 header = bytes.find("PK\x03\x04", header + 1);
                             }
                             ASSERT_NE(header, std::string::npos);
                             bytes[header + 30 + 7 + 20] ^= 0x01;
                         });
                     },
                     "Cannot patch \"data/big.bin\": the patch does not decode"},
        FallbackCase{"a_delta_to_another_tree",
                     stale_app_delta([](DeltaUpdateTest& t) {
                         write_file(t.source("app/new/added.txt"), "not what release 2 adds\n");
                     }),
                     "the delta builds another tree than the release's"},
        FallbackCase{"a_delta_giving_the_program_mode_0600",
                     stale_app_delta([](DeltaUpdateTest& t) {
                         fs::permissions(t.source("app/vellora-vdk-client"), fs::perms(0600));
                     }),
                     "the delta builds another tree than the release's"},
        FallbackCase{"a_missing_delta",
                     [](DeltaUpdateTest& t) { t.unpublish_app_delta(); },
                     "the delta: Download returned HTTP 404"}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

TEST_F(DeltaUpdateTest, AModeChangedLocallyIsNotCarriedIntoTheNewRelease) {
    make_first_trees();
    publish(1);
    install_release(1);
    fs::permissions(installed("app/part/file1.bin"), fs::perms(0600));
    fs::permissions(installed("app/part"), fs::perms(0700));

    const Run run = start_by_deltas();

    EXPECT_NE(run.log.find("Updated app by delta: 6 files reused, 1 patched, 1 added; "), std::string::npos) << run.log;
    expect_release_installed(2);
}

TEST_F(DeltaUpdateTest, ADeltaTheManifestGivesNoTreeIsNotUsed) {
    make_first_trees();
    publish(1);
    install_release(1);
    change_trees();
    publish(2, {1});
    nlohmann::json manifest = manifest_without_trees(*this);
    write_file(release_folder(2) / "version.json", manifest.dump(2));
    // No delta is fetched: the application comes by its ranges, the other two whole.
    expect_requests({request_path(2, "app.zip.index.json"), request_path(2, "jre.tar.gz"),
                     request_path(2, "electron-backend.jar")});
    expect_ranged_requests({request_path(2, "app.zip"), request_path(2, "app.zip"), request_path(2, "app.zip")});

    const Run run = start(2);

    EXPECT_EQ(run.result.err, "") << run.log;
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(run.log.find("Delta update of app not used: the manifest names no tree for the delta"),
              std::string::npos)
        << run.log;
    expect_release_installed(2);
}

TEST_F(DeltaUpdateTest, ReleaseThreeWithDeltasFromOneAndTwoUpdatesAnInstallOfOne) {
    make_first_trees();
    publish(1);
    install_release(1);
    change_trees();
    publish(2, {1});
    edit(source("app/data/big.bin"), 100000);
    edit(source("jre/lib/modules"), 100000);
    edit(source("backend.jar"), 100000);
    publish(3, {1, 2});
    ASSERT_EQ(component_entry(3, "app")["deltas"].size(), 2u);
    // The deltas from the installed release one, not those from two.
    expect_requests({delta_request(3, "app", 1), delta_request(3, "jre", 1), delta_request(3, "backend", 1)});

    const Run run = start(3);

    EXPECT_EQ(run.result.err, "") << run.log;
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find("not used"), std::string::npos) << run.log;
    for (const std::string id : {"app", "jre", "backend"}) {
        EXPECT_NE(run.log.find("Updated " + id + " by delta"), std::string::npos) << run.log;
    }
    expect_release_installed(3);
}

TEST_F(DeltaUpdateTest, VdkReleaseWritesDeltasOnlyForChangedComponentsAndOnlyWhenSmallEnough) {
    make_first_trees();
    publish(1);
    edit(source("app/data/big.bin"), 200000);
    write_file(source("jre/lib/modules"), noise(999, BIG));  // all new: no delta can be small
    const std::string printed = publish(2, {1});

    EXPECT_FALSE(component_entry(2, "backend").contains("deltas"));  // unchanged
    EXPECT_FALSE(component_entry(2, "jre").contains("deltas"));      // too large
    const nlohmann::json app = component_entry(2, "app");
    ASSERT_EQ(app["deltas"].size(), 1u);
    const nlohmann::json delta = app["deltas"][0];
    const std::string old_digest = component_entry(1, "app")["sha256"];
    EXPECT_EQ(delta["from"], old_digest);
    EXPECT_EQ(delta["url"], "app.zip.from-" + old_digest.substr(0, 16) + ".delta");
    EXPECT_EQ(delta["size"], fs::file_size(delta_file(2, "app")));
    EXPECT_EQ(delta["sha256"], sha256_hex_of_file(delta_file(2, "app")));
    EXPECT_EQ(delta["tree"].get<std::string>().size(), 64u);
    EXPECT_LT(delta["size"].get<std::uint64_t>() * 2, app["size"].get<std::uint64_t>());
    std::vector<std::string> deltas;
    for (const auto& entry : fs::directory_iterator(release_folder(2))) {
        if (entry.path().extension() == ".delta") deltas.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(deltas, std::vector<std::string>{delta["url"].get<std::string>()});

    // A line for the delta written and for the one left out for its size,
    // none for the component that did not change.
    const std::string written = "vdk-release: delta of app from 1 (" + delta["url"].get<std::string>() + "): " +
                                std::to_string(delta["size"].get<std::uint64_t>()) + " bytes for a component of " +
                                std::to_string(app["size"].get<std::uint64_t>()) + "\n";
    EXPECT_NE(printed.find(written), std::string::npos) << printed;
    const std::string jre_digest = component_entry(1, "jre")["sha256"];
    const std::string left_out = "vdk-release: delta of jre from 1 (jre.tar.gz.from-" + jre_digest.substr(0, 16);
    EXPECT_NE(printed.find(left_out + ".delta): "), std::string::npos) << printed;
    EXPECT_NE(printed.find(", not published: not under half the component\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("backend"), std::string::npos) << printed;
}

}  // namespace
}  // namespace vdk::test
