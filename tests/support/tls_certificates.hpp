#pragma once
// Certificates made with openssl at test time, for HTTPS on 127.0.0.1.
#include <filesystem>
#include <string>

namespace vdk::test {

struct TlsServerFiles {
    std::filesystem::path certificate;  // PEM chain the server presents
    std::filesystem::path key;
    std::string ca_pem;                 // the root that signed it (empty when self-signed)
};

// A test CA and a server certificate for IP 127.0.0.1 signed by it.
TlsServerFiles make_ca_signed_server_certificate(const std::filesystem::path& dir);
// A self-signed server certificate for IP 127.0.0.1 that nothing trusts.
TlsServerFiles make_self_signed_server_certificate(const std::filesystem::path& dir);

}  // namespace vdk::test
