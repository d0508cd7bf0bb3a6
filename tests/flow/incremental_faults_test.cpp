// The delta and the differential ways make their flushes and swaps through
// the batch's FileSystemCalls, as a full install does: with every flush
// failing, each way is tried, fails, and the whole download after it fails
// too, and release 1 stays installed as it was, recorded as it was. Then the
// sweep: the nth call through the seam fails, for every n, in a first
// install of a runtime and an application, a delta update and a
// differential update; every run ends well or with a clear error, with
// nothing recorded that is not on the disk, and the next start converges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "config/local_state.hpp"
#include "config/paths.hpp"
#include "flow/component_batch.hpp"
#include "flow/served_component.hpp"
#include "incremental/delta_description.hpp"
#include "incremental/tree_listing.hpp"
#include "incremental/zip_index.hpp"
#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/digest.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/param_name.hpp"
#include "support/run_awaitable.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

const std::string RELEASE_1 = "f('a.txt', b'one')\nf('b.txt', b'the same in both')";
const std::string RELEASE_2 = "f('a.txt', b'two')\nf('b.txt', b'the same in both')";

class IncrementalFaults : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(served);
        test::make_zip(temp / "app-1.zip", RELEASE_1);
        test::make_zip(served / "app.zip", RELEASE_2);
        ASSERT_EQ(test::error_of(install_archive(temp / "app-1.zip", install_dir() / "app", install_dir())), "");
        state.components["app"] = ComponentState{"1", test::sha256_hex_of_file(temp / "app-1.zip")};
        release_1 = test::snapshot(install_dir() / "app");

        component = served_component("app", "app.zip", ComponentKind::ZipArchive);
    }

    // Release 2 of the component `id`, served as `file`.
    ComponentUpdate served_component(const std::string& id, const std::string& file, ComponentKind kind) {
        return test::served_component(server, served, id, file, kind, "2");
    }

    // The component's index beside its archive, for the ranges.
    void offer_index() {
        auto index = index_zip_archive(served / "app.zip");
        ASSERT_TRUE(index) << index.error();
        const std::string text = zip_index_text(*index);
        test::write_file(served / "app.zip.index.json", text);
        component.index = ComponentIndexReference{server.url("/app.zip.index.json"), test::sha256_hex(text),
                                                  text.size()};
    }

    // A delta from release 1 that adds the changed file anew.
    void offer_delta() {
        const fs::path full = temp / "full";
        ASSERT_EQ(test::error_of(install_archive(served / "app.zip", full / "app", full)), "");
        auto listed = read_tree(full / "app");
        ASSERT_TRUE(listed) << listed.error();
        const auto a = std::find_if(listed->begin(), listed->end(), [](const TreeItem& item) { return item.name == "a.txt"; });
        ASSERT_NE(a, listed->end());
        DeltaDescription description;
        description.tree = tree_digest(*listed);
        description.files = {{"a.txt", TreeKind::File, a->mode, {}, DeltaSource{DeltaSource::Way::Add, {}, "add/1"}}};
        test::write_file(temp / "delta.json", delta_description_text(description));
        test::write_file(temp / "tree.list", tree_listing_text(*listed));
        test::write_file(temp / "a.txt", "two");
        test::run_tool({"/usr/bin/python3", (fs::path(VDK_SOURCE_DIR) / "tests/incremental/write_delta.py").string(),
                        (served / "app.zip.delta").string(), "delta.json=stored:" + (temp / "delta.json").string(),
                        "tree.list=stored:" + (temp / "tree.list").string(),
                        "add/1=stored:" + (temp / "a.txt").string()});
        component.deltas = {ComponentDeltaReference{state.components["app"].sha256, server.url("/app.zip.delta"),
                                                    test::sha256_hex_of_file(served / "app.zip.delta"),
                                                    fs::file_size(served / "app.zip.delta"), description.tree}};
    }

    std::expected<void, std::string> update_with(const FileSystemCalls& calls) {
        asio::thread_pool pool(2);
        HttpClient client(pool);
        return test::run_awaitable(update_components(make_shared_status(), client, pool, {component}, state,
                                                     install_dir() / "state.json", ManifestSizes::Unsigned, calls));
    }

    test::ThrowawayHome home;
    test::TempDir temp;
    fs::path served = temp / "srv";
    test::HttpServer server{served};
    LocalState state;
    ComponentUpdate component;
    test::Tree release_1;
};

struct WayCase {
    std::string name;
    std::function<void(IncrementalFaults&)> offer;
    std::function<bool(const test::RecordedRequest&)> tried;  // a request only this way sends
    friend void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }
};

class IncrementalFault : public IncrementalFaults, public ::testing::WithParamInterface<WayCase> {};

TEST_P(IncrementalFault, AFailedFlushLeavesReleaseOneAndRecordsNothing) {
    GetParam().offer(*this);
    const test::FaultyCalls calls({test::Fault{test::Call::Fdatasync, EIO, 0}});

    const auto updated = update_with(calls);

    EXPECT_TRUE(updated.error().starts_with("Failed to install Application: ")) << updated.error();
    const auto requests = server.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), GetParam().tried)) << "the way was not tried";
    EXPECT_EQ(requests.back().path, "/app.zip") << "the whole download comes last";
    EXPECT_EQ(state.components.at("app").version, "1");
    EXPECT_FALSE(fs::exists(install_dir() / "state.json"));
    EXPECT_EQ(test::snapshot(install_dir() / "app"), release_1);
    EXPECT_EQ(test::names_in(install_dir()), (std::vector<std::string>{"app", "temp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, IncrementalFault,
    ::testing::Values(
        WayCase{"Delta", [](IncrementalFaults& t) { t.offer_delta(); },
                [](const test::RecordedRequest& r) { return r.path == "/app.zip.delta"; }},
        WayCase{"Ranges", [](IncrementalFaults& t) { t.offer_index(); },
                [](const test::RecordedRequest& r) { return r.path == "/app.zip" && r.headers.contains("range"); }}),
    test::by_name);

// One scenario of the sweep: what is installed and recorded before, and
// what the batch is to bring.
struct SweepCase {
    std::string name;
    std::function<void(IncrementalFaults&)> offer;  // on a fixture with release 1 of the app installed
    bool first_install = false;                      // nothing installed: a runtime and the app come whole
    friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

class FaultSweep : public IncrementalFaults, public ::testing::WithParamInterface<SweepCase> {
public:
    void SetUp() override {
        IncrementalFaults::SetUp();
        GetParam().offer(*this);
        if (GetParam().first_install) {
            test::make_tar_gz(served / "jre.tar.gz", "d('bin')\nf('bin/java', b'\\x7fELF a runtime')");
            pending = {served_component("jre", "jre.tar.gz", ComponentKind::TarGzArchive), component};
        } else {
            pending = {component};
        }
        for (const ComponentUpdate& update : pending) {
            const fs::path into = temp / "full" / update.id;
            ASSERT_EQ(test::error_of(install_archive(served / update.url, into / "tree", into)), "");
            expected[update.sha256] = test::snapshot(into / "tree");
        }
        expected[state.components["app"].sha256] = release_1;
        pristine = install_dir().native() + ".pristine";
        if (GetParam().first_install) {
            fs::remove_all(install_dir());
            state = LocalState{};
        }
        fs::create_directories(install_dir());
        ASSERT_EQ(test::error_of(save_local_state(state, install_dir() / "state.json")), "");
        fs::copy(install_dir(), pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // The install root as before the sweep's first run.
    void restore() {
        fs::remove_all(install_dir());
        fs::copy(pristine, install_dir(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // One start: the components state.json does not record as their release.
    std::expected<void, std::string> start(const FileSystemCalls& calls) {
        LocalState recorded = load_local_state(install_dir() / "state.json");
        std::vector<ComponentUpdate> due;
        for (const ComponentUpdate& update : pending) {
            const auto found = recorded.components.find(update.id);
            if (found == recorded.components.end() || found->second.sha256 != update.sha256) due.push_back(update);
        }
        asio::thread_pool pool(2);
        HttpClient client(pool);
        return test::run_awaitable(update_components(make_shared_status(), client, pool, due, recorded,
                                                     install_dir() / "state.json", ManifestSizes::Unsigned, calls));
    }

    // Every component state.json records is installed as that release.
    void expect_recorded_on_disk(const std::string& run) {
        const LocalState recorded = load_local_state(install_dir() / "state.json");
        for (const auto& [id, entry] : recorded.components) {
            ASSERT_TRUE(expected.contains(entry.sha256)) << run << ": " << id << " recorded as an unknown release";
            EXPECT_EQ(test::snapshot(install_dir() / id), expected.at(entry.sha256)) << run << ": " << id;
        }
        if (!GetParam().first_install) {
            EXPECT_TRUE(recorded.components.contains("app")) << run << ": the previous release is forgotten";
        }
    }

    std::vector<ComponentUpdate> pending;
    std::map<std::string, test::Tree> expected;  // by release digest
    fs::path pristine;
};

TEST_P(FaultSweep, EveryFailingCallEndsCleanlyAndTheNextStartConverges) {
    const test::NthCallFails counting(0, EIO);
    ASSERT_EQ(test::error_of(start(counting)), "");
    const int points = counting.calls();
    ASSERT_GT(points, 0);
    int failed_runs = 0;
    for (int nth = 1; nth <= points; ++nth) {
        restore();
        const std::string run = GetParam().name + ", call " + std::to_string(nth) + " of " + std::to_string(points);
        const test::NthCallFails calls(nth, EIO);
        const auto outcome = start(calls);
        if (!outcome) {
            ++failed_runs;
            EXPECT_TRUE(outcome.error().starts_with("Failed to install ")) << run << ": " << outcome.error();
            EXPECT_NE(outcome.error().find("Input/output error"), std::string::npos) << run << ": " << outcome.error();
        }
        expect_recorded_on_disk(run);
        ASSERT_EQ(test::error_of(start(system_calls())), "") << run << ": the next start";
        expect_recorded_on_disk(run + ", next start");
        const LocalState recorded = load_local_state(install_dir() / "state.json");
        for (const ComponentUpdate& update : pending) {
            EXPECT_EQ(recorded.components.at(update.id).sha256, update.sha256) << run << ": " << update.id;
        }
    }
    // The count goes to the test's output, for the record of what was swept.
    // A failing call on an incremental way only sends the component to the
    // next way; only a first install has no way after the whole download.
    std::printf("%s: %d points, %d of them failed the start\n", GetParam().name.c_str(), points, failed_runs);
    if (GetParam().first_install) {
        EXPECT_GT(failed_runs, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, FaultSweep,
    ::testing::Values(SweepCase{"FirstInstall", [](IncrementalFaults&) {}, true},
                      SweepCase{"Delta", [](IncrementalFaults& t) { t.offer_delta(); }, false},
                      SweepCase{"Differential", [](IncrementalFaults& t) { t.offer_index(); }, false}),
    test::by_name);

}  // namespace
}  // namespace vdk
