#include "launcher_copy/self_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/child_process.hpp"
#include "common/log_handover.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "config/self_check.hpp"

namespace vdk {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Enough for the dynamic loader's or a crash report's first line.
constexpr std::size_t KEPT_ERROR_BYTES = 4096;

// A folder made for one check and removed with everything the child put there.
class ThrowawayHome {
public:
    ThrowawayHome() {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "vdk-self-check-XXXXXX").native();
        if (!error && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ThrowawayHome() {
        std::error_code ignored;
        if (path_) fs::remove_all(*path_, ignored);
    }
    ThrowawayHome(const ThrowawayHome&) = delete;
    ThrowawayHome& operator=(const ThrowawayHome&) = delete;
    const std::optional<fs::path>& path() const { return path_; }

private:
    std::optional<fs::path> path_;
};

// The child's standard error as it arrives, of which the first line counts.
struct ErrorText {
    std::string bytes;
    bool ended = false;

    void read_from(int fd) {
        char buffer[1024];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) ended = true;
        if (got > 0 && bytes.size() < KEPT_ERROR_BYTES) bytes.append(buffer, static_cast<std::size_t>(got));
    }
    std::string first_line() const { return to_valid_utf8(std::string_view(bytes).substr(0, bytes.find('\n'))); }
};

std::string ending_of(int status) {
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        return fmt::format("killed by signal {} ({})", signal_number, ::strsignal(signal_number));
    }
    return fmt::format("exit status {}", WEXITSTATUS(status));
}

std::expected<pid_t, std::string> spawn_check(const fs::path& launcher, const fs::path& home, int error_fd) {
    std::vector<std::string> environment =
        child_environment({{std::string(SELF_CHECK_VARIABLE), "1"}, {"HOME", home.native()},
                           {"VDK_UPDATE_URL", "http://127.0.0.1:1"}},
                          {"DISPLAY", "WAYLAND_DISPLAY", LOG_HANDOVER_VARIABLE});
    std::vector<char*> envp = environment_pointers(environment);
    std::string program = launcher.native();
    char* argv[] = {program.data(), nullptr};
    SpawnActions actions;
    int rc = actions.status();
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), error_fd, 2);
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    // A group of its own, so whatever it starts ends with it.
    posix_spawnattr_t attributes;
    if (rc == 0) rc = ::posix_spawnattr_init(&attributes);
    if (rc != 0) return std::unexpected("cannot start: " + os_error_text(rc));
    rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    if (rc == 0) rc = ::posix_spawn(&child, program.c_str(), actions.get(), &attributes, argv, envp.data());
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected("cannot start: " + os_error_text(rc));
    return child;
}

// The child's wait status, or nothing when it outlived `limit` (it is then killed).
std::optional<int> wait_for(pid_t child, int error_fd, ErrorText& error, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (Clock::now() >= deadline) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        pollfd watched{error_fd, POLLIN, 0};
        if (error.ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (::poll(&watched, 1, 10) > 0) {
            error.read_from(error_fd);
        }
    }
    // What is left in the pipe; a grandchild holding it open does not keep us.
    while (!error.ended && ::fcntl(error_fd, F_SETFL, O_NONBLOCK) == 0) {
        const std::size_t before = error.bytes.size();
        error.read_from(error_fd);
        if (error.bytes.size() == before) break;
    }
    ::kill(-child, SIGKILL);
    return status;
}

}  // namespace

std::expected<void, std::string> self_check_launcher(const fs::path& launcher, std::chrono::milliseconds limit) {
    ThrowawayHome home;
    if (!home.path()) return std::unexpected("cannot make a folder for it: " + os_error_text(errno));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected("cannot start: " + os_error_text(errno));
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    auto child = spawn_check(launcher, *home.path(), write_end.get());
    write_end.reset();
    if (!child) return std::unexpected(child.error());

    ErrorText error;
    const std::optional<int> status = wait_for(*child, read_end.get(), error, limit);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    std::string text = status ? ending_of(*status)
                              : fmt::format("still running after {} s",
                                            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    const std::string line = error.first_line();
    if (!line.empty()) text += ": " + line;
    return std::unexpected(text);
}

}  // namespace vdk
