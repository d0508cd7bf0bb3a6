// The delta and the differential ways make their flushes and swaps through
// the batch's FileSystemCalls, as a full install does: with every flush
// failing, each way is tried, fails, and the whole download after it fails
// too, and release 1 stays installed as it was, recorded as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "config/paths.hpp"
#include "flow/component_batch.hpp"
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

        component.id = "app";
        component.version = "2";
        component.url = "app.zip";
        component.sha256 = test::sha256_hex_of_file(served / "app.zip");
        component.size = fs::file_size(served / "app.zip");
        component.kind = ComponentKind::ZipArchive;
        component.destination = "app";
        component.download_url = server.url("/app.zip");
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
        test::write_file(temp / "a.txt", "two");
        test::run_tool({"/usr/bin/python3", (fs::path(VDK_SOURCE_DIR) / "tests/incremental/write_delta.py").string(),
                        (served / "app.zip.delta").string(), "delta.json=stored:" + (temp / "delta.json").string(),
                        "add/1=stored:" + (temp / "a.txt").string()});
        component.deltas = {ComponentDeltaReference{state.components["app"].sha256, server.url("/app.zip.delta"),
                                                    test::sha256_hex_of_file(served / "app.zip.delta"),
                                                    fs::file_size(served / "app.zip.delta")}};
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

}  // namespace
}  // namespace vdk
