// The system's certificate store, trusted beside the built-in roots by a
// client that asks for it (a launcher that verifies signatures) and by no
// other: the store as OpenSSL names it, SSL_CERT_FILE or SSL_CERT_DIR.
#include <string>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "downloader/download.hpp"
#include "support/digest.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/param_name.hpp"
#include "support/process.hpp"
#include "support/run_awaitable.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_certificates.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct StoreCase {
    std::string name;
    bool in_folder;  // the company CA in SSL_CERT_DIR (by its hash), else in SSL_CERT_FILE
};

class SystemRootsTest : public ::testing::TestWithParam<StoreCase> {
protected:
    // The CA, alone, where the case puts the system's store.
    void install_company_ca(const std::string& ca_pem) {
        fs::create_directories(store / "certs");
        const fs::path pem = store / "company-ca.pem";
        write_file(pem, ca_pem);
        if (!GetParam().in_folder) {
            file_.emplace("SSL_CERT_FILE", pem.string());
            folder_.emplace("SSL_CERT_DIR", (store / "certs").string());
            return;
        }
        const test::ProcessResult hash = test::run_process({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", pem});
        ASSERT_EQ(hash.exit_code, 0) << hash.err;
        fs::copy_file(pem, store / "certs" / (hash.out.substr(0, hash.out.find('\n')) + ".0"));
        file_.emplace("SSL_CERT_FILE", (store / "none.pem").string());
        folder_.emplace("SSL_CERT_DIR", (store / "certs").string());
    }

    std::expected<DownloadOutcome, std::string> fetch(bool system_roots, const std::string& url,
                                                      const std::string& sha256) {
        HttpSettings settings;
        settings.system_roots = system_roots;
        HttpClient client(pool, settings);
        return test::run_awaitable(download_file(client, url, out / "app.zip", sha256, std::nullopt, nullptr));
    }

    test::TempDir files;
    test::TempDir out;
    test::TempDir store;
    asio::thread_pool pool{2};
    std::optional<test::ScopedEnv> file_;
    std::optional<test::ScopedEnv> folder_;
};

TEST_P(SystemRootsTest, ACompanyCaIsTrustedOnlyByAClientThatTrustsTheStore) {
    const std::string content = "a signed release's component";
    write_file(files / "app.zip", content);
    const test::TlsServerFiles company = test::make_ca_signed_server_certificate(store / "ca");
    test::HttpServer server(files.path(), {company.certificate, company.key});
    install_company_ca(company.ca_pem);

    auto refused = fetch(false, server.url("/app.zip"), test::sha256_hex(content));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Download request failed: SSL certificate problem")) << refused.error();
    EXPECT_FALSE(fs::exists(out / "app.zip"));

    auto trusted = fetch(true, server.url("/app.zip"), test::sha256_hex(content));
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(read_file(out / "app.zip"), content);
}

INSTANTIATE_TEST_SUITE_P(Stores, SystemRootsTest,
                         ::testing::Values(StoreCase{"CertificateFile", false}, StoreCase{"CertificateFolder", true}),
                         test::by_name);

}  // namespace
}  // namespace vdk
