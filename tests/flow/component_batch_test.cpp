// What a component's `size` does in the batch: it weights the progress bar,
// and only a signed one bounds the body.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "config/paths.hpp"
#include "flow/component_batch.hpp"
#include "support/digest.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/param_name.hpp"
#include "support/run_awaitable.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// The body every case serves. The announced sizes are set against it: 999 is one byte short,
// 10,000 ten times too large.
constexpr std::uint64_t BODY = 1000;

struct SizeCase {
    std::string name;
    ManifestSizes sizes;
    std::uint64_t announced;
    std::string error;      // empty: installed
    float final_progress;   // the bar after the batch; -1: never updated
};

// Members are built from top to bottom, so `served`, which is derived from `temp`, has to stay
// below it.
class ManifestSizeTest : public ::testing::TestWithParam<SizeCase> {
protected:
    test::ThrowawayHome home;
    test::TempDir temp;
    fs::path served = temp / "srv";
};

TEST_P(ManifestSizeTest, WeightsTheBarAndBoundsTheBodyOnlyWhenSigned) {
    const SizeCase& c = GetParam();
    fs::create_directories(served);
    const std::string body(BODY, 'b');
    test::write_file(served / "backend.jar", body);
    test::HttpServer server(served);
    ComponentUpdate backend;
    backend.id = "backend";
    backend.version = "1";
    backend.url = "backend.jar";
    // The digest matches the served body in every case, so a failure can come only from the
    // announced size and whether it is signed.
    backend.sha256 = test::sha256_hex(body);
    backend.size = c.announced;
    backend.kind = ComponentKind::File;
    backend.destination = "java/electron-backend.jar";
    backend.download_url = server.url("/backend.jar");
    const std::vector<ComponentUpdate> pending = {backend};
    const SharedStatus status = make_shared_status();
    asio::thread_pool pool(2);
    // The client is handed the pool, so the pool is declared first and destroyed after it.
    HttpClient client(pool);
    LocalState state;

    const auto updated = test::run_awaitable(
        update_components(status, client, pool, pending, state, install_dir() / "state.json", c.sizes));

    EXPECT_EQ(test::error_of(updated), c.error);
    EXPECT_FLOAT_EQ(status->snapshot().progress, c.final_progress);
    // A refused body must leave nothing at the destination; an accepted one must be there.
    EXPECT_EQ(fs::exists(install_dir() / backend.destination), c.error.empty());
}

// The bar ends at the received bytes over the announced ones and is not clamped: 1000 / 999 lands
// just above 1, 1000 / 10,000 at 0.1. An announced 0 gives no ratio, so the bar stays at -1, and
// even when signed it sets no bound. A signed 999 refuses the 1000-byte body before the bar has
// moved.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ManifestSizeTest,
    ::testing::Values(
        SizeCase{"UnsignedZero", ManifestSizes::Unsigned, 0, "", -1.0f},
        SizeCase{"UnsignedOneByteShort", ManifestSizes::Unsigned, BODY - 1, "", 1000.0f / 999.0f},
        SizeCase{"UnsignedTenTimesTooLarge", ManifestSizes::Unsigned, BODY * 10, "", 0.1f},
        SizeCase{"SignedExact", ManifestSizes::Signed, BODY, "", 1.0f},
        SizeCase{"SignedZero", ManifestSizes::Signed, 0, "", -1.0f},
        SizeCase{"SignedOneByteShort", ManifestSizes::Signed, BODY - 1,
                 "Failed to download Backend: Download stream error: more than the announced 999 bytes", -1.0f}),
    vdk::test::by_name);

}  // namespace
}  // namespace vdk
