/*
 * Runs a program with its output and error on pipes, collects both until they end or time runs
 * out, then reaps the child and reports its exit code. run_process sets up the descriptors and the
 * environment and leaves the start to spawn_in_own_group, whose process group lets a timeout end
 * the child's own children as well. current_environment supplies a map that can be changed and
 * passed back in the options.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vdk::test {

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c". An entry
        // without one is left out.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

int spawn_in_own_group(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                       char* const* envp, pid_t& pid) {
    // Group 0 means a new group numbered like the child's own pid, which is what makes kill(-pid)
    // in run_process reach it.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    // Copied because posix_spawn takes pointers to non-const characters. The program must be given
    // as a path, since posix_spawn does not search PATH.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid, args.at(0).c_str(), actions, &attributes, argp.data(), envp);
    ::posix_spawnattr_destroy(&attributes);
    return rc;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // A program that reads its input meets the end at once instead of waiting on the test's
    // terminal.
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    if (!options.working_dir.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    }
    std::vector<std::string> env_entries;
    std::vector<char*> envp;
    if (options.environment) {
        std::map<std::string, std::string> environment = *options.environment;
        // A sanitized build's settings reach the programs it starts even when a
        // test gives them an otherwise clean environment.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            // try_emplace keeps a value that the test has set itself.
            if (const char* value = std::getenv(name)) environment.try_emplace(name, value);
        }
        for (const auto& [k, v] : environment) env_entries.push_back(k + "=" + v);
        // Pointers are taken only once env_entries is complete, because a growing vector moves its
        // strings.
        for (auto& e : env_entries) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    // The write ends are closed here right after the start; while this process held one, the reads
    // below would never see the end of the output.
    const int rc = spawn_in_own_group(argv, &actions, options.environment ? envp.data() : environ, pid);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(devnull);
    ProcessResult result;
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv.at(0));
    }

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Both streams are watched together: a child blocked on a full error pipe would never finish
    // if its output were read to the end first.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The negative pid addresses the whole group. Output read so far stays in the result.
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the cleanup after the loop takes -1 as
                // already closed.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that exits with 3 gives 3; one ended by SIGKILL gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vdk::test
