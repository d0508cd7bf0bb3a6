/*
 * Runs a helper server for a test through a bash script on a loopback port and ends it again with
 * all its child processes. The constructor picks a free port, spawns the script in a process group
 * of its own and blocks until it reports READY. The destructor and a failed start both go through
 * `stop()`, which signals the group, reaps the script and then searches /proc for members still
 * running. `group_` ties this together: it holds the script's process id while there is something
 * to stop and -1 afterwards, so stopping twice is harmless.
 */
#include "e2e/office_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"

// POSIX leaves this declaration to the program; the script gets the test's own environment through
// it.
extern char** environ;

namespace vdk::test {

namespace fs = std::filesystem;

namespace {

// A realm with its database, or a Python proxy, takes a few seconds at most.
constexpr auto START_TIMEOUT = std::chrono::seconds(30);
// Used for two waits in `stop()`, first for the script and then for the rest of its group, so
// stopping can take about ten seconds.
constexpr auto STOP_TIMEOUT = std::chrono::seconds(5);

// A port nothing listens on now; the server binds it a moment later.
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one, which `getsockname` then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Waits for the script's "READY" line; false when it ended or took too long.
bool wait_until_ready(int fd) {
    // Collected over several reads, as the line may arrive in pieces, such as "REA" and then
    // "DY\n".
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (text.find("READY\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupting signal leads back to the top, where the remaining time is
        // worked out anew and ends the wait once it is used up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // 0 means that all write ends are closed. The constructor closes its own before calling,
        // or a script that died would be noticed only at the deadline.
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Whether a process of `group` still runs (a zombie does not).
bool running_in_group(pid_t group) {
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        const std::string stat = read_file(it->path() / "stat");
        // The last parenthesis ends the name: "12 (a) b) S 1 40" gives state S, parent 1 and group
        // 40.
        const auto after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        std::istringstream fields(stat.substr(after_name + 1));
        char state = 0;
        pid_t parent = 0, process_group = 0;
        if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return true;
    }
    return false;
}

}  // namespace

// Returns the first program found in none of the three folders, or nothing. PATH is not consulted.
std::optional<std::string> missing_program(const std::vector<std::string>& programs) {
    for (const std::string& program : programs) {
        bool found = false;
        for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/usr/lib/squid/"}) {
            found = found || ::access((std::string(folder) + program).c_str(), X_OK) == 0;
        }
        if (!found) return program;
    }
    return std::nullopt;
}

// The first argument is passed ahead of the folder and the port, the others behind them; an empty
// list throws before anything is started.
OfficeServer::OfficeServer(std::vector<std::string> arguments, fs::path dir)
    : dir_(std::move(dir)), port_(free_loopback_port()) {
    std::vector<std::string> args = {"/bin/bash", VDK_SOURCE_DIR "/tests/e2e/office_servers.sh", arguments.at(0),
                                     dir_.string(), std::to_string(port_)};
    args.insert(args.end(), arguments.begin() + 1, arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int from_script[2];
    // Close-on-exec keeps both ends out of the script, apart from the copy made as its standard
    // output.
    if (::pipe2(from_script, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Needed before the spawn, because the child opens its error file beside this folder.
    fs::create_directories(dir_);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, from_script[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, (dir_.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // A group of its own: the servers and their helpers end together.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(from_script[1]);
    if (rc != 0) {
        ::close(from_script[0]);
        throw std::runtime_error("cannot start office_servers.sh");
    }
    // The group was requested as 0, which makes the child's process id the group's id too; it
    // serves both `waitpid` and `kill`.
    group_ = pid;
    const bool ready = wait_until_ready(from_script[0]);
    ::close(from_script[0]);
    if (!ready) {
        // An object whose constructor throws gets no destructor call, so the group has to be ended
        // here.
        stop();
        throw std::runtime_error("office server " + arguments.at(0) +
                                 " did not start: " + read_file(dir_.string() + ".err"));
    }
}

OfficeServer::~OfficeServer() { stop(); }

std::string OfficeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void OfficeServer::stop() {
    // Also keeps `kill` from a group of 0, which would signal the test's own group.
    if (group_ <= 0) return;
    ::kill(-group_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(group_, &status, WNOHANG) == group_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever of the group is still there (a helper the server started).
    ::kill(-group_, SIGKILL);
    // Only when not yet reaped; after SIGKILL this wait is short.
    if (!ended) ::waitpid(group_, &status, 0);
    // The test leaves no process running (orphaned helpers may stay zombies
    // a moment longer, until the system reaps them).
    const auto gone = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    // Helpers are not children of the test, so `waitpid` cannot wait for them and /proc is polled.
    while (running_in_group(group_) && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Recorded as a test failure and not thrown, since the destructor runs this too.
    if (running_in_group(group_)) ADD_FAILURE() << "office server " << dir_ << " left processes running";
    group_ = -1;
}

}  // namespace vdk::test
