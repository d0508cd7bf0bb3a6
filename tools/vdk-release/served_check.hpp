#pragma once
// `vdk-release verify <base url>`: a published release checked where it is
// served, fetched as a launcher fetches it (the launcher's own HTTP client
// and settings), so a hosting mistake shows before users meet it: a file
// missing or changed, a server that ignores ranges, no validators for a
// resumed download's If-Range, a manifest or signature a cache may keep
// (every later release would then be refused), a signature that does not
// verify, an expiry close at hand.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vdk::release {

struct VerifyOptions {
    std::string base_url;
    // Public keys (PEM) the signatures must verify with; none: a signature
    // file that is served is checked for its caching only.
    std::vector<std::filesystem::path> key_files;
    // An expiry closer than this is a problem: renew it with `sign`.
    std::chrono::hours expiry_margin = std::chrono::hours(24 * 7);
};

// A manifest or signature may be cached at most this long.
inline constexpr long FRESH_MAX_AGE_SECONDS = 300;

// One line per problem, "<url>: <what is wrong>"; none when the release is
// served right. Error: the check could not start (a key file unusable).
std::expected<std::vector<std::string>, std::string> verify_served_release(const VerifyOptions& options);

// What is wrong with `cache_control` for a file that changes under its url
// (a manifest, a signature, a file under a plain url); empty when nothing.
std::string fresh_caching_problem(const std::string& cache_control);

}  // namespace vdk::release
