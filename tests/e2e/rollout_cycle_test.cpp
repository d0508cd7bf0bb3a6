// The publisher's cycle seen by an install: a release published by
// vdk-release as a candidate is taken, and after `vdk-release withdraw` the
// install goes back to the top-level release by deltas alone.
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/local_state.hpp"
#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Drives the real vdk-release tool and the launcher against one published folder: 1.0 goes out,
// 1.1 follows as a candidate, an install takes it, and after the withdrawal the install returns to
// 1.0. publish builds the components from the source folder as it stands, so the test edits those
// files between releases. The expected requests are read from the manifest the tool wrote, and
// start adds the two manifest requests, so any further download fails the test.
const std::string LIVE = "/live";

class RolloutCycleTest : public LauncherE2ETest {
protected:
    fs::path source(const std::string& what) const { return root_.path() / "src" / what; }
    // The leading slash has to go: joining a path with an absolute one discards the left side, and
    // "/live" would then lie outside served().
    fs::path live() const { return served() / LIVE.substr(1); }

    void tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VDK_RELEASE_BINARY);
        run_tool(arguments, root_.path());
    }

    void publish(const std::string& version, const std::vector<std::string>& extra) {
        const fs::path work = root_.path() / ("build-" + version);
        fs::create_directories(work);
        // zip runs inside the application's folder, so the entries are relative to it; -X leaves
        // out extra file attributes.
        run_tool({"/usr/bin/zip", "-q", "-r", "-X", (work / "app.zip").string(), "."}, source("app"));
        // Each version keeps its own copy, because the source is changed for the next one. An
        // existing copy makes this throw, so a version is published once per test.
        fs::copy_file(source("backend.jar"), work / "electron-backend.jar");
        std::vector<std::string> argv = {"--release", version, "--out", live().string(),
                                         "-c", "id=app,file=" + (work / "app.zip").string() + ",destination=app",
                                         "-c", "id=backend,file=" + (work / "electron-backend.jar").string() +
                                                   ",destination=java/electron-backend.jar"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        tool(argv);
    }

    nlohmann::json entry(const nlohmann::json& release, const std::string& id) const {
        for (const auto& component : release["platforms"]["linux-x64"]["components"]) {
            if (component["id"] == id) return component;
        }
        // Null for an unknown id. Reading a key of that const null value throws, so the test
        // cannot go on with it.
        return {};
    }
    nlohmann::json manifest() const { return nlohmann::json::parse(read_file(live() / "version.json")); }

    Run start() {
        // No launcher is published in this folder; the launcher still asks for one, and the
        // missing answer must not stop the start.
        server_->expect_missing(LIVE + "/launcher-version.json");
        expect_requests({LIVE + "/launcher-version.json", LIVE + "/version.json"});
        return start_launcher(std::nullopt, server_->base_url() + LIVE);
    }

    std::string recorded(const std::string& id) const {
        // at() throws when the id is not recorded, so a missing component cannot pass for an empty
        // hash.
        return load_local_state(install_root() / "state.json").components.at(id).sha256;
    }
};

TEST_F(RolloutCycleTest, AWithdrawnCandidatesInstallGoesBackByDeltasAlone) {
    write_app_script(source("app/vellora-vdk-client"));
    write_file(source("app/data/big.bin"), noise(1, 512 * 1024));
    write_file(source("backend.jar"), noise(2, 512 * 1024));
    publish("1.0", {});
    std::string big = read_file(source("app/data/big.bin"));
    // XOR with a nonzero value is sure to change the byte. The size stays the same, so the two
    // versions differ in one byte out of 512 KiB.
    big[1000] = static_cast<char>(big[1000] ^ 0x5a);
    write_file(source("app/data/big.bin"), big);
    std::string backend = read_file(source("backend.jar"));
    backend[2000] = static_cast<char>(backend[2000] ^ 0x5a);
    write_file(source("backend.jar"), backend);
    // At 100 percent every install is in the cohort, whatever id it has.
    publish("1.1", {"--candidate", "--percent", "100"});

    const nlohmann::json offered = manifest()["candidate"];
    for (const std::string id : {"app", "backend"}) {
        // Fetched whole: this install has nothing a delta could start from.
        const nlohmann::json component = entry(offered, id);
        if (component.contains("index")) expect_requests({LIVE + "/" + component["index"]["url"].get<std::string>()});
        expect_requests({LIVE + "/" + component["url"].get<std::string>()});
    }
    const Run first = start();
    ASSERT_EQ(first.result.err, "") << first.log;
    ASSERT_TRUE(wait_for_app());
    EXPECT_EQ(recorded("app"), entry(offered, "app")["sha256"]);

    tool({"withdraw", "--out", live().string()});
    const nlohmann::json back = manifest();
    EXPECT_FALSE(back.contains("candidate"));
    for (const std::string id : {"app", "backend"}) {
        const nlohmann::json component = entry(back, id);
        ASSERT_TRUE(component.contains("deltas")) << id;
        ASSERT_EQ(component["deltas"].size(), 1u) << id;
        // The single delta must start from the candidate's hash, the version this install holds
        // now. Only its URL is expected, so a whole download would fail the test.
        EXPECT_EQ(component["deltas"][0]["from"], entry(offered, id)["sha256"]);
        expect_requests({LIVE + "/" + component["deltas"][0]["url"].get<std::string>()});
    }
    const Run second = start();
    EXPECT_EQ(second.result.err, "") << second.log;
    EXPECT_EQ(recorded("app"), entry(back, "app")["sha256"]);
    EXPECT_EQ(recorded("backend"), entry(back, "backend")["sha256"]);
    // What the delta produced must equal the whole file published for 1.0.
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), read_file(live() / entry(back, "backend")["url"].get<std::string>()));
    EXPECT_EQ(app_start_count(), 2u);
}

}  // namespace
}  // namespace vdk::test
