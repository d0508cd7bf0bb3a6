/*
 * Runs a Python HTTP server as a child process and talks to it through two pipes and a few files
 * in a temporary folder. The constructor writes the fault rules, spawns the child and learns its
 * port from the first line it prints; closing the child's input later tells it to leave. While it
 * runs, set_fault and clear_faults replace the rules file, and the request, delivery and miss
 * queries read the logs afresh on each call. clear_requests erases nothing from those logs: it
 * moves two counters that later reads take as the number of records to skip.
 */
#include "support/http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/files.hpp"

extern char** environ;

namespace vdk::test {

namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(15);
// Also the longest that deliveries() waits for outstanding records.
constexpr auto STOP_TIMEOUT = std::chrono::seconds(5);

// Gathers output until a newline appears and returns the text before it. Throws when the deadline
// passes or the output ends first.
std::string read_port_line(int fd, pid_t pid) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (text.find('\n') == std::string::npos) {
        // Worked out again each round, so output arriving in pieces cannot stretch the deadline.
        // The check below also keeps a negative value from poll, which would take it as no limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("test HTTP server did not start in time");
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the loop's head, where the deadline
        // decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Zero means that no write end is open any more, as when the child died before printing.
        // This relies on the constructor having closed its own copy of the write end.
        if (got <= 0) {
            throw std::runtime_error("test HTTP server exited at start (pid " + std::to_string(pid) + ")");
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

HttpServer::HttpServer(std::filesystem::path root, HttpServerOptions options) : root_(std::move(root)) {
    // The certificate path alone decides between HTTP and HTTPS, for base_url() and for the
    // arguments below.
    tls_ = !options.tls_certificate.empty();
    // Comes before the spawn, so the rules file is in place when the server starts.
    write_faults();

    int to_server[2], from_server[2];
    // With O_CLOEXEC the child keeps only the copies made by dup2 below. If it inherited the write
    // end of its own input, it would never see that input end.
    if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args = {"/usr/bin/python3",
                                     VDK_SOURCE_DIR "/tests/support/http_server.py",
                                     "--root", root_.string(),
                                     "--faults", (state_ / "faults.json").string(),
                                     "--log", (state_ / "requests.jsonl").string(),
                                     "--delivered", (state_ / "delivered.jsonl").string(),
                                     "--misses", (state_ / "misses.jsonl").string()};
    if (tls_) {
        args.insert(args.end(), {"--cert", options.tls_certificate.string(), "--key", options.tls_key.string()});
    }
    // These pointers refer to the strings in args, so args must not change after this loop.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    // posix_spawn returns its error number, so the result can wait until the child's pipe ends are
    // closed in this process.
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(to_server[0]);
    ::close(from_server[1]);
    stdin_fd_ = to_server[1];
    // No destructor runs for an object whose constructor throws, so the remaining pipe ends are
    // closed by hand.
    if (rc != 0) {
        ::close(from_server[0]);
        ::close(stdin_fd_);
        throw std::runtime_error("cannot start the test HTTP server");
    }
    // For the same reason a failure from here on has to call stop() itself, or the child would be
    // left running.
    try {
        const std::string line = read_port_line(from_server[0], pid_);
        ::close(from_server[0]);
        if (!line.starts_with("PORT ")) throw std::runtime_error("unexpected server output: " + line);
        // "PORT 40123" leaves "40123" after its first five characters. Text that is no number
        // makes stoi throw, which also ends in the catch block.
        port_ = std::stoi(line.substr(5));
    } catch (...) {
        stop();
        throw;
    }
}

HttpServer::~HttpServer() { stop(); }

// Asks the server to leave, then kills it if it is still there at the deadline. Both members are
// reset on the way, so the destructor does nothing more after an explicit call.
void HttpServer::stop() {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);  // the server exits when its input ends
        stdin_fd_ = -1;
    }
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    int status = 0;
    // WNOHANG gives 0 while the child is running; any other result ends the loop, with an exited
    // child reaped by the same call.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The system may give a reaped id to another process, so it must not be waited for or
    // signalled again.
    pid_ = -1;
}

std::string HttpServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::url(const std::string& path) const { return base_url() + path; }

// Replaces an earlier rule for the same path and leaves those of other paths in force.
void HttpServer::set_fault(const std::string& path, nlohmann::json rule) {
    faults_[path] = std::move(rule);
    write_faults();
}

void HttpServer::clear_faults() {
    // This drops the "generation" entry too; write_faults puts it back with the next number,
    // because the count itself lives in generation_.
    faults_ = nlohmann::json::object();
    write_faults();
}

void HttpServer::write_faults() {
    // Every setting is a new generation: a list of rules set again starts
    // over from its first rule.
    faults_["generation"] = ++generation_;
    // Renamed into place so the server never reads half a file.
    const auto temporary = state_ / "faults.json.tmp";
    // The temporary file is in the same folder as its target, since a rename cannot cross
    // filesystems.
    write_file(temporary, faults_.dump());
    std::filesystem::rename(temporary, state_ / "faults.json");
}

namespace {

// Only complete lines: a record may be being written right now. The first
// `skipped` records are left out.
std::vector<nlohmann::json> json_lines(const std::filesystem::path& file, std::size_t skipped = 0) {
    std::vector<nlohmann::json> entries;
    const std::string log = read_file(file);
    std::size_t start = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
        // Blank lines do not use up `skipped`, so it counts the same records that the returned
        // size counts.
        if (end == start) continue;
        if (skipped > 0) {
            --skipped;
            continue;
        }
        entries.push_back(nlohmann::json::parse(log.substr(start, end - start)));
    }
    return entries;
}

std::vector<RecordedRequest> recorded_requests(const std::filesystem::path& log, std::size_t skipped) {
    std::vector<RecordedRequest> result;
    for (const auto& entry : json_lines(log, skipped)) {
        RecordedRequest request;
        request.method = entry.at("method").get<std::string>();
        request.path = entry.at("path").get<std::string>();
        for (const auto& [name, value] : entry.at("headers").items()) request.headers[name] = value.get<std::string>();
        result.push_back(std::move(request));
    }
    return result;
}

}  // namespace

std::vector<Delivery> HttpServer::deliveries() const {
    // An answer is recorded just after its body left, possibly after the
    // client already has it all.
    const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    // The target is fixed once, before waiting. With 3 requests and 2 deliveries on record, the
    // loop looks again every 10 ms until a third appears or the time is up, then returns what
    // there is.
    const std::size_t expected = requests().size();
    std::vector<nlohmann::json> lines = json_lines(state_ / "delivered.jsonl", deliveries_cleared_);
    while (lines.size() < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = json_lines(state_ / "delivered.jsonl", deliveries_cleared_);
    }
    std::vector<Delivery> result;
    for (const auto& entry : lines) {
        const auto& range = entry.at("range");
        result.push_back({entry.at("path").get<std::string>(), entry.at("status").get<int>(),
                          range.is_null() ? std::string() : range.get<std::string>(),
                          entry.at("bytes").get<std::uint64_t>()});
    }
    return result;
}

std::vector<RecordedRequest> HttpServer::requests() const {
    return recorded_requests(state_ / "requests.jsonl", requests_cleared_);
}

std::vector<RecordedRequest> HttpServer::all_requests() const { return recorded_requests(state_ / "requests.jsonl", 0); }

std::vector<std::string> HttpServer::request_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : requests()) paths.push_back(request.path);
    return paths;
}

std::vector<std::string> HttpServer::unexpected_requests() const {
    std::vector<std::string> unexpected;
    for (const auto& entry : json_lines(state_ / "misses.jsonl")) {
        const std::string path = entry.at("path").get<std::string>();
        // The query is cut off for the lookup only: "/a.json?x=1" is looked up as "/a.json" but
        // reported in full. Without a '?', find gives npos and substr keeps the whole path.
        if (!expected_missing_.contains(path.substr(0, path.find('?')))) {
            unexpected.push_back(entry.at("method").get<std::string>() + " " + path);
        }
    }
    return unexpected;
}

void HttpServer::expect_missing(const std::string& path) { expected_missing_.insert(path); }

void HttpServer::clear_requests() {
    // requests() already leaves out what was set aside, so its size is the number of new records:
    // with 3 set aside and 5 in the log, this adds 2.
    requests_cleared_ += requests().size();
    deliveries_cleared_ += json_lines(state_ / "delivered.jsonl", deliveries_cleared_).size();
}

}  // namespace vdk::test
