// No descriptor of the launcher reaches a program it starts, libcurl's
// included: the client below has just transferred and keeps its connection
// and its own sockets open while the program starts.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

#include "app_launcher/app_launcher.hpp"
#include "config/paths.hpp"
#include "downloader/http_client.hpp"
#include "launcher_copy/re_exec.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/in_child.hpp"
#include "support/run_awaitable.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Lists its own descriptors as "<fd> <target>" lines, then renames the list
// into place so a reader never sees half of it.
constexpr const char* kDescriptorLister =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")\"\n"
    "for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink \"$fd\")\"; done > \"$out/fds.tmp\"\n"
    "mv \"$out/fds.tmp\" \"$out/fds.txt\"\n";

class Discard : public ResponseSink {
public:
    bool on_head(const ResponseHead&) override { return true; }
    bool on_body(std::span<const char>) override { return true; }
};

// The sockets this process holds now.
int open_sockets() {
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

class InheritedDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(files / "file.bin", std::string(100000, 'x'));
        Discard sink;
        const auto result = test::run_awaitable(client.get(server.url("/file.bin"), sink));
        ASSERT_EQ(result.outcome, TransferResult::Outcome::Complete) << result.error;
        ASSERT_GT(open_sockets(), 0) << "the client keeps its connection";
        // dup2 leaves the copy inheritable, as a careless library would.
        ASSERT_EQ(::dup2(devnull, kInheritable), kInheritable);
    }
    void TearDown() override {
        ::close(kInheritable);
        ::close(devnull);
    }

    // The started program's descriptors that are sockets or the inheritable one.
    static std::vector<std::string> leaked(const fs::path& listing) {
        std::vector<std::string> found;
        std::istringstream lines(test::read_file(listing));
        for (std::string line; std::getline(lines, line);) {
            const bool socket = line.find(" socket:") != std::string::npos;
            if (socket || line.starts_with(std::to_string(kInheritable) + " ")) found.push_back(line);
        }
        return found;
    }

    static constexpr int kInheritable = 77;
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    test::TempDir files;
    test::HttpServer server{files.path()};
    asio::thread_pool pool{1};
    HttpClient client{pool};
};

TEST_F(InheritedDescriptors, NoneReachTheApplication) {
    test::ThrowawayHome home;
    test::ScopedEnv url{"VDK_UPDATE_URL", server.base_url()};
    const fs::path app = app_executable_path();
    test::write_file(app, kDescriptorLister);
    fs::permissions(app, fs::perms(0755));

    const auto child = launch_application();
    ASSERT_TRUE(child.has_value()) << child.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*child, &status, 0), *child);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(leaked(app.parent_path() / "fds.txt"), std::vector<std::string>{});
}

TEST_F(InheritedDescriptors, NoneReachTheReExecutedLauncher) {
    test::TempDir dir;
    const fs::path launcher = dir / "launcher";
    test::write_file(launcher, kDescriptorLister);
    fs::permissions(launcher, fs::perms(0755));

    const int status = test::run_in_child([&] {
        (void)re_exec(launcher);
        return 99;
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(leaked(dir / "fds.txt"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vdk
