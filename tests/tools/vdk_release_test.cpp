// vdk-release as a vendor uses it: a release it publishes is installed by the
// real launcher, and whatever the launcher would refuse it refuses up front.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.hpp"
#include "support/files.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

ProcessResult run_release_tool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {VDK_RELEASE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    return run_process(argv, options);
}

class VdkRelease : public LauncherE2ETest {
protected:
    // Component files made by real tools, outside the folder being published.
    fs::path file_of(const ReleaseComponent& component) const { return served() / component.served_path.substr(1); }
};

TEST_F(VdkRelease, APublishedReleaseIsInstalledByTheLauncher) {
    const auto jre = java_runtime();
    const auto backend_jar = backend();
    const auto app = application();
    const auto ui = interface();
    serve_current_launcher();  // launcher-version.json at the server's root stays untouched below

    const fs::path out = served() / "vendor";
    auto published = run_release_tool({
        "--release", "7.1.0", "--out", out.string(),
        "-c", "id=jre,file=" + file_of(jre).string() + ",destination=jre,version=21.0.5",
        "-c", "id=backend,file=" + file_of(backend_jar).string() + ",destination=java/electron-backend.jar",
        "-c", "id=app,file=" + file_of(app).string() + ",destination=app",
        "-c", "id=ui,file=" + file_of(ui).string() + ",destination=ui",
        "--launcher", VDK_LAUNCHER_BINARY,
    });
    ASSERT_EQ(published.exit_code, 0) << published.err;

    const Run run = start_launcher(std::nullopt, server_->base_url() + "/vendor");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(wait_for_app()) << run.log;

    const std::string state = read_file(install_root() / "state.json");
    EXPECT_NE(state.find("\"appVersion\": \"7.1.0\""), std::string::npos) << state;
    EXPECT_NE(state.find("\"version\": \"21.0.5\""), std::string::npos) << state;
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), read_file(file_of(backend_jar)));
    // The launcher found its own published digest current: no second copy was fetched.
    for (const auto& path : server_->request_paths()) EXPECT_NE(path, "/vendor/vellora-vdk-client");
}

TEST_F(VdkRelease, RefusesWhatTheLauncherWouldRefuseAndWritesNothing) {
    const fs::path file = served() / "payload.bin";
    write_file(file, "payload");
    const std::string ok = "file=" + file.string();
    struct Case {
        std::vector<std::string> components;
        std::string message;
    };
    const Case cases[] = {
        {{"id=../x," + ok + ",destination=x"}, "id"},
        {{"id=a/b," + ok + ",destination=x"}, "id"},
        {{"id=," + ok + ",destination=x"}, "id"},
        {{"id=a," + ok + ",destination=../../etc"}, "destination"},
        {{"id=a," + ok + ",destination=/etc/x"}, "destination"},
        {{"id=a," + ok + ",destination=temp"}, "destination"},
        {{"id=a," + ok + ",destination=state.json"}, "destination"},
        {{"id=a," + ok + ",destination=a", "id=a," + ok + ",destination=b,url=other"}, "given twice"},
        {{"id=a,file=/nonexistent,destination=a"}, "not a readable file"},
        {{"id=a," + ok + ",destination=a,url=../up"}, "url"},
        {{"id=a," + ok + ",destination=a", "id=b," + ok + ",destination=b"}, "used twice"},
        {{"id=a," + ok}, "missing \"destination\""},
        {{"id=a," + ok + ",destination=a,colour=red"}, "unknown key"},
    };
    for (const auto& c : cases) {
        const fs::path out = served() / "refused";
        std::vector<std::string> arguments = {"--release", "1.0", "--out", out.string()};
        for (const auto& component : c.components) {
            arguments.push_back("-c");
            arguments.push_back(component);
        }
        auto result = run_release_tool(arguments);
        EXPECT_EQ(result.exit_code, 2) << c.components[0];
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out)) << "nothing is written for a refused release";
    }
}

TEST_F(VdkRelease, HelpExplainsTheComponentSyntax) {
    auto help = run_release_tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("destination=PATH"), std::string::npos) << help.out;
    auto missing = run_release_tool({"--out", "/nonexistent"});
    EXPECT_EQ(missing.exit_code, 2);
}

}  // namespace
}  // namespace vdk::test
