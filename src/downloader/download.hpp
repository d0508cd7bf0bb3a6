#pragma once
// Fetches one file into a local path and proves it is what the manifest
// announced: streamed to disk, SHA-256 computed over exactly the bytes written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "downloader/http_client.hpp"

namespace vdk {

// Bytes written so far and the exact announced length (0 when none). Called
// once per received chunk, from a pool thread.
using ProgressCallback = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Error texts start with "Cannot create directory ", "Download request failed: ",
// "Download returned HTTP ", "Cannot create file ", "Download stream error: ",
// "Write error: ", "Flush error: " or "SHA256 mismatch: expected ". No file is
// created before a successful status; a broken transfer leaves its partial
// file; a digest mismatch deletes the file.
asio::awaitable<std::expected<void, std::string>> download_file(HttpClient& client, std::string url,
                                                                std::filesystem::path destination,
                                                                std::string expected_sha256,
                                                                ProgressCallback progress);

}  // namespace vdk
