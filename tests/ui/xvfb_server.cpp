/*
 * Runs Xvfb as a child process for the lifetime of one object. The constructor forks, then blocks
 * on a pipe until the child reports its display number, so a constructed object has a server ready
 * for clients. Stopping asks politely first, then kills, and reaps the child either way.
 */
#include "ui/xvfb_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vdk::test {

namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(10);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(5);

// waitpid has no time limit of its own, hence the polling with WNOHANG. A true result also means
// that the child has been reaped.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The display number Xvfb writes to `fd` once it accepts connections.
std::string read_display_number(int fd) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    // The number may arrive in pieces, such as "9" and then "9\n", so only the newline marks it as
    // complete.
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("Xvfb did not start in time");
        pollfd waiting{fd, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the deadline check, which decides
        // whether to give up.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[16];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of file appears only once every write end is closed, which is why the parent closes
        // its own copy before reading.
        if (got <= 0) throw std::runtime_error("Xvfb exited before it was ready");
        number.append(buffer, static_cast<std::size_t>(got));
    }
    number.pop_back();
    return number;
}

}  // namespace

XvfbServer::XvfbServer() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // A test that dies must not leave its X server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that.
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(ready[1], 3);  // dup2 clears close-on-exec on the copy
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    try {
        display_ = std::string(":").append(read_display_number(ready[0]));
    } catch (...) {
        ::close(ready[0]);
        // The destructor does not run for an object whose constructor throws, so the child must be
        // stopped here.
        stop();
        throw;
    }
    ::close(ready[0]);
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
    // Makes a repeated call harmless, and keeps -1 away from kill, where it would address every
    // process that may be signalled.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, STOP_TIMEOUT)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

}  // namespace vdk::test
