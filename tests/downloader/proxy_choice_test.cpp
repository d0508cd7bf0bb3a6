#include "downloader/proxy_choice.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/param_name.hpp"
#include "support/scoped_env.hpp"

namespace vdk {
namespace {

struct DisplayCase {
    std::string name;
    std::string proxy;
    std::string shown;
};

class ProxyDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ProxyDisplayTest, ShowsTheProxyWithoutItsLogin) {
    EXPECT_EQ(proxy_for_display(GetParam().proxy), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyDisplayTest,
    ::testing::Values(DisplayCase{"Plain", "http://proxy.corp:3128", "http://proxy.corp:3128"},
                      DisplayCase{"UserAndPassword", "http://alice:s3cret@proxy.corp:3128", "http://proxy.corp:3128"},
                      DisplayCase{"EncodedPassword", "http://alice:p%40ss@10.0.0.1:8080/", "http://10.0.0.1:8080/"},
                      DisplayCase{"UserAlone", "socks5://alice@proxy.corp:1080", "socks5://proxy.corp:1080"},
                      DisplayCase{"NoScheme", "alice:s3cret@proxy.corp:3128", "http://proxy.corp:3128"},
                      DisplayCase{"NotAnAddress", "http://[", "(a proxy that is not a valid address)"}),
    test::by_name);

// Every proxy variable, cleared for the test and set as a case says.
class ProxyEnvironmentTest : public ::testing::Test {
protected:
    std::vector<std::unique_ptr<test::ScopedEnv>> cleared = clear_all();

    static std::vector<std::unique_ptr<test::ScopedEnv>> clear_all() {
        std::vector<std::unique_ptr<test::ScopedEnv>> list;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            list.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
        }
        return list;
    }
};

TEST_F(ProxyEnvironmentTest, NoVariableLeavesTheChoiceToTheDesktop) {
    const ProxyEnvironment environment = read_proxy_environment("https://updates.example/version.json");
    EXPECT_FALSE(environment.names_proxy);
    EXPECT_EQ(environment_proxy_text(environment), std::nullopt);
    // NO_PROXY names no proxy: alone it does not keep the desktop from being asked.
    test::ScopedEnv no_proxy("NO_PROXY", "localhost");
    EXPECT_FALSE(read_proxy_environment("https://updates.example/version.json").names_proxy);
}

TEST_F(ProxyEnvironmentTest, TheVariableLibcurlReadsIsNamedWithoutItsLogin) {
    test::ScopedEnv https("HTTPS_PROXY", "http://alice:s3cret@proxy.corp:3128");
    test::ScopedEnv all("all_proxy", "http://other:1");
    const ProxyEnvironment environment = read_proxy_environment("https://updates.example/version.json");
    EXPECT_TRUE(environment.names_proxy);
    EXPECT_EQ(environment.upper_case_http, std::nullopt);
    EXPECT_EQ(environment_proxy_text(environment), "http://proxy.corp:3128 (from HTTPS_PROXY)");

    // An http address goes by http_proxy, then all_proxy; NO_PROXY may exempt it.
    test::ScopedEnv no_proxy("no_proxy", "updates.example");
    EXPECT_EQ(environment_proxy_text(read_proxy_environment("http://updates.example/version.json")),
              "http://other:1 (from all_proxy, unless NO_PROXY exempts the host)");
}

TEST_F(ProxyEnvironmentTest, AnUpperCaseHttpProxyIsSetOverLibcurlsReading) {
    test::ScopedEnv upper("HTTP_PROXY", "http://proxy.corp:3128");
    EXPECT_EQ(read_proxy_environment("http://updates.example/a").upper_case_http, "http://proxy.corp:3128");
    EXPECT_EQ(read_proxy_environment("https://updates.example/a").upper_case_http, std::nullopt);
    test::ScopedEnv lower("http_proxy", "http://proxy.corp:8080");
    EXPECT_EQ(read_proxy_environment("http://updates.example/a").upper_case_http, std::nullopt);
}

TEST(DesktopProxyText, NamesTheDesktopAndADirectConnection) {
    EXPECT_EQ(desktop_proxy_text("http://alice:s3cret@proxy.corp:3128"),
              "http://proxy.corp:3128 (from the desktop settings)");
    EXPECT_EQ(desktop_proxy_text(""), "none, direct (from the desktop settings)");
}

}  // namespace
}  // namespace vdk
