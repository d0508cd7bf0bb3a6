#pragma once
// A real HTTP(S) server on 127.0.0.1 for tests (tests/support/http_server.py):
// serves the files of a folder, answers with programmed faults, and records
// every request in order. Started by the constructor, stopped by the
// destructor; start-up and shutdown are bounded by timeouts.
//
//   HttpServer server(files_dir);
//   server.set_fault("/version.json", {{"status", 500}});
//   ... request server.url("/version.json") ...
//   EXPECT_EQ(server.request_paths(), (std::vector<std::string>{"/version.json"}));
//
// Files are served with ETag and Last-Modified and answer single byte ranges,
// suffix ranges ("bytes=-N") included (206, or 416 past the end), honouring
// If-Range. deliveries() tells how many body bytes each answer carried.
//
// Fault rules (keys of the JSON object, all optional) are documented at the
// top of http_server.py: status, redirect, body, headers, framing
// ("length" | "chunked" | "close"), cut_after, stall_after, extra_bytes, delay, interim,
// chunk_size, chunk_delay, hold_after (with until_exists), ignore_ranges, ignore_if_range. A JSON array of
// rules answers the path's requests one rule each, the last one repeating.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace vdk::test {

struct RecordedRequest {
    std::string method;
    std::string path;                            // with any query string
    std::map<std::string, std::string> headers;  // lower-case names
};

// One answer whose body was sent: to which request, and how many body bytes.
struct Delivery {
    std::string path;   // with any query string
    int status = 0;
    std::string range;  // the request's Range header; empty when none
    std::uint64_t bytes = 0;
};

struct HttpServerOptions {
    // Both set: the server speaks HTTPS with this certificate chain and key.
    std::filesystem::path tls_certificate;
    std::filesystem::path tls_key;
};

class HttpServer {
public:
    explicit HttpServer(std::filesystem::path root, HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https), without a trailing slash.
    std::string base_url() const;
    // base_url() + path; `path` starts with "/".
    std::string url(const std::string& path) const;

    // Programs the answer for requests of `path` (without query): one rule,
    // or an array of rules taken in turn.
    void set_fault(const std::string& path, nlohmann::json rule);
    void clear_faults();

    // The requests since the last clear_requests(), in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::vector<std::string> request_paths() const;
    // Every request since the server started: clear_requests() does not
    // forget them.
    std::vector<RecordedRequest> all_requests() const;
    // The answers sent since the last clear_requests(), in the order they
    // ended (waits briefly until every recorded request's answer is in).
    std::vector<Delivery> deliveries() const;
    // Forgets the recorded requests and deliveries, for requests(),
    // request_paths() and deliveries().
    void clear_requests();

    // Requests that neither a served file nor a fault rule answered (a 404
    // for a path nobody published, a 400), in arrival order, other than the
    // paths declared with expect_missing. Kept for the server's whole life:
    // clear_requests() does not forget them.
    std::vector<std::string> unexpected_requests() const;
    // `path` (without query) may be asked for although nothing is there:
    // the test means the client to meet a 404 for it.
    void expect_missing(const std::string& path);

    // Ends the server now (the destructor does it otherwise).
    void stop();

private:
    void write_faults();

    std::filesystem::path root_;
    bool tls_ = false;
    TempDir state_;
    nlohmann::json faults_ = nlohmann::json::object();
    std::set<std::string> expected_missing_;
    int generation_ = 0;
    // How many recorded requests and deliveries clear_requests() set aside.
    std::size_t requests_cleared_ = 0;
    std::size_t deliveries_cleared_ = 0;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

}  // namespace vdk::test
