#pragma once
// The servers of an office network, for the proxy tests: Squid with a login,
// a Kerberos realm, a TLS-inspecting proxy. Each is started on 127.0.0.1 by
// tests/e2e/office_servers.sh in a process group of its own and ended with
// that group, within a time limit, when the object goes.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vdk::test {

// The login every server of the realm knows.
inline constexpr const char* OFFICE_USER = "alice";
inline constexpr const char* OFFICE_PASSWORD = "s3cret-Pw";

// The first program of `programs` that this machine lacks, for a test's
// one-line skip; nothing when all are there.
std::optional<std::string> missing_program(const std::vector<std::string>& programs);

class OfficeServer {
public:
    // `arguments`: the server and its mode as office_servers.sh takes them
    // ({"squid", "basic"}, {"kdc"}, {"mitm", "tamper"}); its files go in `dir`.
    OfficeServer(std::vector<std::string> arguments, std::filesystem::path dir);
    ~OfficeServer();
    OfficeServer(const OfficeServer&) = delete;
    OfficeServer& operator=(const OfficeServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string url() const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    void stop();

    std::filesystem::path dir_;
    int port_ = 0;
    pid_t group_ = -1;
};

}  // namespace vdk::test
