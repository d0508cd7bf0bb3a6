#include "support/tls_certificates.hpp"

#include <stdexcept>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"

namespace vdk::test {

namespace {

void openssl(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.working_dir = dir;
    options.timeout = std::chrono::seconds(30);
    auto result = run_process(argv, options);
    // A run stopped by the time limit has exit code -1, so it throws here too.
    if (result.exit_code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + result.err);
}

const std::vector<std::string> NEW_EC_KEY = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> with_key(std::vector<std::string> args) {
    // The key options go right after the subcommand: {"req", "-x509"} becomes "req -newkey ec ...
    // -nodes -x509". With -nodes the key is unencrypted, so openssl asks for no passphrase.
    args.insert(args.begin() + 1, NEW_EC_KEY.begin(), NEW_EC_KEY.end());
    return args;
}

}  // namespace

TlsServerFiles make_ca_signed_server_certificate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    openssl(with_key({"req", "-x509", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                      "/CN=Loopback Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                      "keyUsage=critical,keyCertSign,cRLSign"}),
            dir);
    openssl(with_key({"req", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}), dir);
    // The extensions are supplied at signing, as the request carries none. The address must be in
    // subjectAltName for clients that do not match it against the CN.
    write_file(dir / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
             "server.pem", "-days", "2", "-extfile", "server.ext"},
            dir);
    return {dir / "server.pem", dir / "server.key", read_file(dir / "ca.pem")};
}

TlsServerFiles make_self_signed_server_certificate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    openssl(with_key({"req", "-x509", "-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
            dir);
    return {dir / "self.pem", dir / "self.key", ""};
}

}  // namespace vdk::test
