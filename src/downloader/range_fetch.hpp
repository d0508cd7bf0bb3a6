#pragma once
// One byte range of a file, checked to be exactly the part that was asked
// for: a server that answers with the whole file, another part or another
// file's size is refused, so pieces of two files are never put together.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "downloader/download_sink.hpp"
#include "downloader/http_client.hpp"

namespace vdk {

// Receives the body, each chunk with its offset in the file; an error stops
// the transfer and becomes its error.
using RangeWriter = std::function<std::expected<void, std::string>(std::uint64_t offset, std::span<const char>)>;

// The part that arrived: bytes [first, last] of a file of `total` bytes.
struct FetchedRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// Asks for `range` of `url`, a file of `file_size` bytes. Only a 206 whose
// Content-Range is that range of a file of that size is taken, and only its
// announced bytes. `progress` gets the bytes of this range so far. Error: the
// reason, for a log line.
asio::awaitable<std::expected<FetchedRange, std::string>> fetch_range(HttpClient& client, std::string url,
                                                                      ByteRange range, std::uint64_t file_size,
                                                                      RangeWriter write, ProgressCallback progress);

}  // namespace vdk
