#include "downloader/refusal_text.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/param_name.hpp"

namespace vdk {
namespace {

struct OfferedCase {
    std::string name;
    long offered;
    std::string text;
};

class ProxyLoginRefusalTest : public ::testing::TestWithParam<OfferedCase> {};

TEST_P(ProxyLoginRefusalTest, NamesTheOfferedMethodsStrongestFirstAndWhatWouldHelp) {
    EXPECT_EQ(proxy_login_refusal(GetParam().offered), GetParam().text);
}

const std::string KERBEROS_HELP = ": a Kerberos ticket (kinit) or a user and password in the proxy address would help";
const std::string PASSWORD_HELP =
    ": a user and password in the proxy address (http://user:password@host:port) would help";

INSTANTIATE_TEST_SUITE_P(
    Offers, ProxyLoginRefusalTest,
    ::testing::Values(
        OfferedCase{"NegotiateAndNtlm", static_cast<long>(CURLAUTH_NTLM | CURLAUTH_NEGOTIATE),
                    "Proxy refused the login (HTTP 407; it offers Negotiate, NTLM)" + KERBEROS_HELP},
        OfferedCase{"BasicAndDigest", static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST),
                    "Proxy refused the login (HTTP 407; it offers Digest, Basic)" + PASSWORD_HELP},
        OfferedCase{"Nothing", 0, "Proxy refused the login (HTTP 407; it offers no method the launcher knows)" +
                                      PASSWORD_HELP}),
    test::by_name);

TEST(CertificateRefusal, SaysWhyAndWhatWouldHelpByWhetherTheSystemStoreIsTrusted) {
    EXPECT_EQ(certificate_refusal("https://updates.example/version.json", "CN=Corp Inspection CA", false),
              "TLS certificate of https://updates.example/version.json not trusted (issued by CN=Corp Inspection "
              "CA): company CAs are trusted only by builds that verify signatures");
    EXPECT_EQ(certificate_refusal("https://updates.example/version.json", "", true),
              "TLS certificate of https://updates.example/version.json not trusted (issued by an unknown issuer): "
              "neither the built-in roots nor the system's certificate store (SSL_CERT_FILE, SSL_CERT_DIR) vouch "
              "for it; adding the issuing CA there would help");
}

}  // namespace
}  // namespace vdk
