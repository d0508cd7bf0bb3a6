// Starts behind the proxies of offices, end to end, each server real and on
// 127.0.0.1: Squid asking for a Basic, Digest, NTLM or Negotiate (Kerberos)
// login, a proxy set in the desktop's settings and none in the environment,
// and a TLS-inspecting proxy whose CA is in the system store. The login's
// password never reaches the log.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/office_servers.hpp"
#include "e2e/signed_release_fixture.hpp"
#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_certificates.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Runs the launcher end to end through proxies on this machine and judges it by its exit code,
// standard error and log, and by the proxy's own access log. Each test starts its servers first,
// puts their addresses into launcher_environment_, publishes a release, announces the requests it
// expects and only then starts the launcher. OfficeProxyTest serves the Squid tests with a release
// and readers of the access log; InspectingProxyTest builds on the signed-release fixture and
// swaps the plain server for an https one. A test whose server programs are not installed skips
// instead of failing.
const std::string NO_NETWORK = "ERROR: Update failed: Internet connection required for first install.\n";

// Skips the test, in one line, when this machine lacks one of `programs`.
#define VDK_SKIP_WITHOUT(...)                                                                   \
    if (auto missing = missing_program({__VA_ARGS__})) {                                        \
        GTEST_SKIP() << *missing << " is not installed here: the server this test needs cannot run"; \
    }

// The servers' files, outside the launcher's sandbox (whose every change
// during a start the end-of-test checks would count); open to Squid, which
// drops root for its own user.
struct OfficeFolder {
    OfficeFolder() {
        // This replaces the whole mode, giving 0711: another user can pass through to a path it
        // knows, but cannot list the folder.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    fs::path operator/(const std::string& name) const { return dir / name; }
    TempDir dir;
};

class OfficeProxyTest : public LauncherE2ETest {
protected:
    // The servers are locals of the test bodies, so they have stopped by the time this folder is
    // destroyed with the fixture.
    OfficeFolder office_;

    // The order of the returned components matters: the update test picks the unchanged ones by
    // index.
    std::vector<ReleaseComponent> publish_release() {
        std::vector<ReleaseComponent> release = {java_runtime(), backend(), application(), interface()};
        serve_version_manifest(release);
        serve_current_launcher();
        return release;
    }

    static void expect_no_password(const std::string& text) {
        EXPECT_EQ(text.find(OFFICE_PASSWORD), std::string::npos) << text;
    }

    static std::string access_log(const OfficeServer& proxy) { return read_file(proxy.dir() / "access.log"); }

    // The user Squid logged for the first request of `path` it let through.
    static std::string proxied_user(const OfficeServer& proxy, const std::string& path) {
        std::istringstream lines(access_log(proxy));
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(path + " ");
            if (at == std::string::npos || line.find("TCP_MISS/200") == std::string::npos) continue;
            const auto user = at + path.size() + 1;
            return line.substr(user, line.find(' ', user) - user);
        }
        // No expected user name occurs in this text, so the caller's check fails and prints the
        // access log.
        return "(no such request)";
    }
};

struct LoginCase {
    std::string name;
    std::string login;        // office_servers.sh's squid mode
    bool password_in_url;     // else: the Kerberos ticket
    std::string logged_user;  // part of the user Squid's access log names
};

class ProxyLoginTest : public OfficeProxyTest, public ::testing::WithParamInterface<LoginCase> {};

// Two starts through one proxy: a first install of four components, then an update of one, so that
// both the downloaded launcher and the installed one have to log in.
TEST_P(ProxyLoginTest, FirstInstallAndUpdateGoThroughTheProxy) {
    const LoginCase& c = GetParam();
    // The helpers of all three password methods are asked for in every case, so a machine lacking
    // one of them skips them all. The macro ends in GTEST_SKIP, which returns from the function it
    // stands in, and so belongs in the test body.
    VDK_SKIP_WITHOUT("squid", "basic_ncsa_auth", "digest_file_auth", "ntlm_fake_auth");
    // Declared outside the branch so that the realm lasts for both starts, and before the proxy so
    // that it is ended after it.
    std::optional<OfficeServer> realm;
    if (!c.password_in_url) {
        VDK_SKIP_WITHOUT("krb5kdc", "kadmin.local", "kinit", "negotiate_kerberos_auth");
        realm.emplace(std::vector<std::string>{"kdc"}, office_ / "kdc");
        // These two point the launcher's Kerberos library at the test realm's configuration and at
        // the user's ticket cache, in place of the machine's own.
        launcher_environment_["KRB5_CONFIG"] = (realm->dir() / "krb5.conf").string();
        launcher_environment_["KRB5CCNAME"] = "FILE:" + (realm->dir() / "user.ccache").string();
    }
    const OfficeServer proxy({"squid", c.login}, office_ / "squid");
    const std::string login = std::string(OFFICE_USER) + ":" + OFFICE_PASSWORD + "@";
    // The password cases carry user and password in the URL. The Kerberos case gets the bare
    // address, so only the ticket can log it in.
    launcher_environment_["http_proxy"] =
        c.password_in_url ? "http://" + login + "127.0.0.1:" + std::to_string(proxy.port()) : proxy.url();

    const std::vector<ReleaseComponent> release = publish_release();
    expect_requests(start_requests(release));
    const Run first = start_launcher();
    EXPECT_EQ(first.result.exit_code, 0) << first.log;
    EXPECT_EQ(first.result.err, "");
    ASSERT_TRUE(wait_for_app()) << first.log;
    fs::remove(record_file());

    // Only the backend differs from the first release, so the second start may fetch the manifests
    // and this one component, nothing more.
    const ReleaseComponent newer = backend("2");
    serve_version_manifest({release[0], newer, release[2], release[3]}, "1.4.3");
    expect_requests(start_requests({newer}));
    const Run update = start_launcher(installed_launcher());
    EXPECT_EQ(update.result.exit_code, 0) << update.log;
    ASSERT_TRUE(wait_for_app()) << update.log;

    // The requests came through the proxy, logged in.
    for (const std::string& path : {std::string("/version.json"), newer.served_path}) {
        EXPECT_NE(proxied_user(proxy, path).find(c.logged_user), std::string::npos) << path << "\n" << access_log(proxy);
    }
    // The expected line holds host and port only, although the variable may have carried a login:
    // the address is logged without it.
    EXPECT_NE(first.log.find(" INFO vdk_launcher: Proxy for " + server_->url("/launcher-version.json") +
                             ": http://127.0.0.1:" + std::to_string(proxy.port()) + " (from http_proxy)\n"),
              std::string::npos)
        << first.log;
    for (const Run* run : {&first, &update}) {
        expect_no_password(run->log);
        expect_no_password(run->result.out + run->result.err);
    }
}

// Only the last case has password_in_url false, so it alone starts a realm; its logged user is the
// full Kerberos principal.
INSTANTIATE_TEST_SUITE_P(Logins, ProxyLoginTest,
                         ::testing::Values(LoginCase{"Basic", "basic", true, "alice"},
                                           LoginCase{"Digest", "digest", true, "alice"},
                                           LoginCase{"Ntlm", "ntlm", true, "alice"},
                                           LoginCase{"NegotiateWithTheUsersTicket", "negotiate", false,
                                                     "alice@VDK.TEST"}),
                         test::by_name);

// Plain http meets the 407 as the response; https meets it as the answer to
// the tunnel's CONNECT, before any TLS.
class RefusedLoginTest : public OfficeProxyTest, public ::testing::WithParamInterface<std::string> {};

// The parameter is both the server's scheme and the start of the variable's name: "https" sets
// https_proxy.
TEST_P(RefusedLoginTest, IsNamedWithTheMethodsTheProxyOffers) {
    VDK_SKIP_WITHOUT("squid", "basic_ncsa_auth");
    const bool https = GetParam() == "https";
    if (https) {
        // A self-signed certificate is enough, since the refused CONNECT ends the attempt before
        // the launcher sees it. The swap comes before publish_release, so the release is served by
        // the new server.
        const TlsServerFiles tls = make_self_signed_server_certificate(office_ / "origin");
        server_ = std::make_unique<HttpServer>(served(), HttpServerOptions{tls.certificate, tls.key});
    }
    const OfficeServer proxy({"squid", "basic"}, office_ / "squid");
    const std::string wrong = "wrong-Pw-9";
    launcher_environment_[GetParam() + "_proxy"] =
        "http://alice:" + wrong + "@127.0.0.1:" + std::to_string(proxy.port());
    publish_release();
    // The proxy turns every request away, so none may arrive at the server behind it.
    expect_requests({});

    const Run run = start_launcher();

    // The words on standard error are those of any first start without network.
    EXPECT_EQ(run.result.err, NO_NETWORK);
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Proxy refused the login (HTTP 407; it offers Basic): "),
              std::string::npos)
        << run.log;
    // expect_no_password looks for the right password, so the wrong one used here is searched for
    // directly.
    EXPECT_EQ(run.log.find(wrong), std::string::npos) << run.log;
    EXPECT_FALSE(app_started());
}

INSTANTIATE_TEST_SUITE_P(Schemes, RefusedLoginTest, ::testing::Values("http", "https"), test::by_value);

// libproxy1-plugin-gsettings, for whichever libproxy version is installed.
bool has_gsettings_plugin() {
    // With the error code, a machine without this folder yields an empty range instead of an
    // exception, and the answer is false.
    std::error_code error;
    for (const auto& version : fs::directory_iterator("/usr/lib/x86_64-linux-gnu/libproxy", error)) {
        if (fs::exists(version.path() / "modules/config_gnome3.so")) return true;
    }
    return false;
}

// GNOME's proxy settings in a session bus of the test's own, read by libproxy.
TEST_F(OfficeProxyTest, TheDesktopsProxyIsUsedWhenTheEnvironmentNamesNone) {
    VDK_SKIP_WITHOUT("squid", "dbus-run-session", "gsettings");
    if (!has_gsettings_plugin()) {
        GTEST_SKIP() << "libproxy1-plugin-gsettings is not installed here: the desktop's settings cannot be read";
    }
    const OfficeServer proxy({"squid", "none"}, office_ / "squid");
    const fs::path session = office_ / "desktop-session";
    // The launcher's path follows the quoted script, so the inner shell sees it as $0 and replaces
    // itself with it. The && chain means that a failed setting keeps the launcher from starting
    // and shows in the exit code. ignore-hosts is emptied because GNOME's default exempts loopback
    // addresses, which would send these requests past the proxy.
    write_file(session,
               "#!/bin/sh\n"
               "exec dbus-run-session -- sh -c '"
               "gsettings set org.gnome.system.proxy mode manual && "
               "gsettings set org.gnome.system.proxy ignore-hosts \"[]\" && "
               "gsettings set org.gnome.system.proxy.http host 127.0.0.1 && "
               "gsettings set org.gnome.system.proxy.http port " +
                   std::to_string(proxy.port()) + " && exec \"$0\"' " + downloaded_launcher().string() + "\n");
    fs::permissions(session, fs::perms::owner_all);
    const fs::path runtime = home() / ".run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // libproxy consults GNOME's settings only when the session presents itself as GNOME.
    launcher_environment_["XDG_CURRENT_DESKTOP"] = "GNOME";
    launcher_environment_["DESKTOP_SESSION"] = "gnome";
    launcher_environment_["XDG_RUNTIME_DIR"] = runtime.string();
    const std::vector<ReleaseComponent> release = publish_release();
    expect_requests(start_requests(release));

    const Run run = start_launcher(session);

    EXPECT_EQ(run.result.exit_code, 0) << run.log << run.result.err;
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_NE(access_log(proxy).find("GET " + server_->url("/version.json") + " "), std::string::npos)
        << access_log(proxy);
    EXPECT_NE(run.log.find(" INFO vdk_launcher: Proxy for " + server_->url("/launcher-version.json") +
                           ": http://127.0.0.1:" + std::to_string(proxy.port()) + " (from the desktop settings)\n"),
              std::string::npos)
        << run.log;
}

// mitmproxy re-signs every server certificate with its own CA, which the
// system store (SSL_CERT_FILE) names, as a company's inspecting proxy does.
class InspectingProxyTest : public SignedReleaseTest {
protected:
    // The default argument lets TEST_F build the fixture with the keyed launcher, while a subclass
    // can pass another. The https server stands before any test body runs, so everything published
    // is served by it.
    explicit InspectingProxyTest(fs::path launcher = VDK_KEYED_LAUNCHER_BINARY)
        : SignedReleaseTest(std::move(launcher)) {
        const TlsServerFiles tls = make_ca_signed_server_certificate(office_ / "origin");
        server_ = std::make_unique<HttpServer>(served(), HttpServerOptions{tls.certificate, tls.key});
    }

    // Starts the proxy; false (the test skips) where mitmproxy cannot run.
    bool start_proxy(const std::vector<std::string>& mode = {}) {
        // Reported to the caller because GTEST_SKIP would leave only this helper, not the test.
        if (missing_program({"mitmdump"})) return false;
        std::vector<std::string> arguments = {"mitm"};
        arguments.insert(arguments.end(), mode.begin(), mode.end());
        proxy_.emplace(arguments, office_ / "mitm");
        launcher_environment_["https_proxy"] = proxy_->url();
        // The CA file lies in the running proxy's own folder, so the variable is set after the
        // start. OpenSSL reads SSL_CERT_FILE as its default store.
        launcher_environment_["SSL_CERT_FILE"] = (proxy_->dir() / "conf/mitmproxy-ca-cert.pem").string();
        return true;
    }

    // Members are destroyed in reverse order, so the proxy below ends before its folder goes.
    OfficeFolder office_;
    std::optional<OfficeServer> proxy_;
};

TEST_F(InspectingProxyTest, AKeyedLauncherInstallsASignedReleaseThroughIt) {
    if (!start_proxy()) GTEST_SKIP() << "mitmproxy is not installed here: no TLS-inspecting proxy can run";
    publish({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    expect_whole_install();

    const Run run = start();

    EXPECT_EQ(run.result.exit_code, 0) << run.log;
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(wait_for_app()) << run.log;
    EXPECT_EQ(run.log.find(" WARN vdk_launcher: Cannot"), std::string::npos) << run.log;
    // "not trusted" is the wording the keyless launcher logs for this same proxy; a keyed one must
    // accept the certificate.
    EXPECT_EQ(run.log.find("not trusted"), std::string::npos) << run.log;
}

TEST_F(InspectingProxyTest, AKeyedLauncherRefusesAReleaseTheProxyChanged) {
    if (!start_proxy({"tamper"})) GTEST_SKIP() << "mitmproxy is not installed here: no TLS-inspecting proxy can run";
    publish({"--sign-key", test_private_key("first").string(), "--serial", "42"});
    // The changed manifest has to be refused before any component is requested.
    expect_requests(manifest_requests());

    const Run run = start();

    EXPECT_EQ(run.result.err, NO_NETWORK);
    EXPECT_NE(run.log.find(" WARN vdk_launcher: Cannot fetch version.json: no valid signature by a trusted key"),
              std::string::npos)
        << run.log;
    EXPECT_FALSE(app_started());
}

// Same proxy and same CA in the store, but a launcher that does not verify signatures, for which
// the CA must not count.
class KeylessInspectingProxyTest : public InspectingProxyTest {
protected:
    KeylessInspectingProxyTest() : InspectingProxyTest(VDK_LAUNCHER_BINARY) {}
};

TEST_F(KeylessInspectingProxyTest, RefusesTheProxysCertificateNamingItsIssuerAndWhy) {
    if (!start_proxy()) GTEST_SKIP() << "mitmproxy is not installed here: no TLS-inspecting proxy can run";
    publish({});
    // The certificate is refused on the very first request, so nothing passes through to the
    // server.
    expect_requests({});

    const Run run = start();

    EXPECT_EQ(run.result.err, NO_NETWORK);
    EXPECT_NE(run.log.find(" WARN vdk_launcher: TLS certificate of " + base_url() +
                           "/launcher-version.json not trusted (issued by O=mitmproxy,CN=mitmproxy): company CAs "
                           "are trusted only by builds that verify signatures\n"),
              std::string::npos)
        << run.log;
    EXPECT_FALSE(app_started());
}

}  // namespace
}  // namespace vdk::test
