#pragma once
// A download that verified in an earlier start but was never put in place
// (its install failed, or the launcher was stopped before it) stays in temp
// and is installed from there: its digest is proof enough, so no request is
// sent for it again.
#include <cstdint>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace vdk {

// Whether `file` already is the whole download a manifest names: a regular
// file, not reached through a link, of `size` bytes whose SHA-256 is
// `sha256`. Blocking: it reads the whole file.
bool holds_verified_download(const std::filesystem::path& file, std::uint64_t size, const std::string& sha256);

// The same check on the pool; when it holds, logs that the download of
// `name` kept from an earlier start is used, and when something else stands
// there (a part of a download, say), that it is not.
asio::awaitable<bool> use_kept_download(asio::thread_pool& pool, std::filesystem::path file, std::uint64_t size,
                                        std::string sha256, std::string name);

}  // namespace vdk
