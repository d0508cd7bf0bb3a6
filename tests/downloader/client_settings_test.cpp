#include <string>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "downloader/download_fixture.hpp"
#include "downloader/http_client.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

using test::sha256_hex;

// A client that could not apply one of the settings the launcher's safety
// rests on must not fall back to libcurl's defaults (any protocol, any TLS
// version, the system's roots, endless redirects): it sends nothing at all.
class RefusedSettingTest : public test::DownloadFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedSettingTest, EveryRequestFailsNamingTheSettingAndNothingIsSent) {
    const std::string content = "a component";
    const std::string url = serve("jre.tar.gz", content);
    HttpSettings settings;
    settings.test_refused_setting = GetParam();
    HttpClient unusable(pool, settings);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto outcome = download_with(unusable, url, out / "jre.tar.gz", sha256_hex(content));
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error(), "Download request failed: HTTP client not usable: Cannot apply HTTP setting " +
                                              GetParam() + ": An unknown option was passed in to libcurl");
    }
    EXPECT_TRUE(server.request_paths().empty());
    EXPECT_FALSE(std::filesystem::exists(out / "jre.tar.gz"));

    // The same server answers a client whose settings all applied.
    auto fine = download(url, out / "jre.tar.gz", sha256_hex(content));
    EXPECT_TRUE(fine.result) << fine.result.error();
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedSettingTest,
                         ::testing::Values("CURLOPT_PROTOCOLS_STR", "CURLOPT_REDIR_PROTOCOLS_STR", "CURLOPT_SSLVERSION",
                                           "CURLOPT_CAINFO_BLOB", "CURLOPT_MAXREDIRS"),
                         test::by_value);

}  // namespace
}  // namespace vdk
