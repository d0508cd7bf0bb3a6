#pragma once
// Fetches one file into a local path and proves it is what the manifest
// announced: streamed to disk, SHA-256 computed over every byte of the file.
// A transfer that breaks off or stalls is resumed where it stopped.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "downloader/download_sink.hpp"
#include "downloader/http_client.hpp"

namespace vdk {

// Error texts start with "Cannot create directory ", "Download request failed: ",
// "Download returned HTTP ", "Cannot create file ", "Download stream error: ",
// "Write error: ", "Flush error: " or "SHA256 mismatch: expected ".
//
// No file is created before a successful status. A body that breaks off or
// stalls keeps its partial file and a resume record beside it
// (resume_record.hpp); within the call it is resumed up to three times, after
// a random pause of up to 1, 2 and 4 s, and a later call for the same url and
// digest resumes it too. A 429 or 503 with a Retry-After of at most 30 s is
// asked again after that wait plus up to 20 %, at most three times, each
// wait announced through the client (HttpClient::set_wait_notice).
// The error of the last attempt is returned. Each retry is told to
// `events.retrying` before its wait, each answer that continues kept bytes
// to `events.resumed` (the downloader itself logs nothing). A full disk
// deletes the partial file and its record; a digest mismatch deletes the
// file. Progress reports the whole file: kept bytes count as received. The
// destination is never written through a link: anything but a regular file
// there is replaced.
//
// With a `size_limit` (the size the manifest announces), an answer that
// announces or sends more fails at once with "Download stream error: more
// than the announced N bytes" and deletes what arrived: the digest fixes the
// file's length, so a longer body could never verify.
struct DownloadOutcome {
    // Some of the file came from an earlier transfer (of this call or of an
    // earlier start) rather than from this call's last request alone.
    bool resumed = false;
    // Body bytes that came over the network in this call, over all its
    // attempts: what a speed is judged by, kept bytes left out.
    std::uint64_t fetched = 0;
};

asio::awaitable<std::expected<DownloadOutcome, std::string>> download_file(HttpClient& client, std::string url,
                                                                std::filesystem::path destination,
                                                                std::string expected_sha256,
                                                                std::optional<std::uint64_t> size_limit,
                                                                ProgressCallback progress,
                                                                DownloadEvents events = {});

}  // namespace vdk
