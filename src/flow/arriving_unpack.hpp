#pragma once
// A tar.gz is unpacked into its staging folder while it downloads, so the
// install ends soon after the last byte instead of starting there. Nothing
// it unpacks is used before the download's digest matched: the staging
// folder is swapped in only then, and a download that fails (a mismatch, a
// body cut off for good) takes the staging folder with it. A launcher
// killed meanwhile leaves a staging folder that the next start removes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/arriving_file.hpp"
#include "common/file_system_calls.hpp"
#include "downloader/download_sink.hpp"
#include "installer/install.hpp"

namespace vdk {

class ArrivingUnpack {
public:
    using Unpacked = std::expected<UnpackedArchive, std::string>;

    // Starts unpacking into a staging folder beside `target` on a thread of
    // its own. What the stream may decompress to is bounded by `tar_limit`,
    // so that bytes not yet verified never take the room the download
    // itself still needs.
    ArrivingUnpack(std::filesystem::path target, std::filesystem::path root, const FileSystemCalls& calls,
                   std::uint64_t tar_limit);
    // Abandons the download (when it was not declared whole) and waits for
    // the thread; whatever it staged and nobody took is removed.
    ~ArrivingUnpack();
    ArrivingUnpack(const ArrivingUnpack&) = delete;
    ArrivingUnpack& operator=(const ArrivingUnpack&) = delete;

    // `events` and the reports the unpack follows the download's file by.
    DownloadEvents following(DownloadEvents events) const;

    // Blocking: returns once the unpack's disk writers exist (or it ended
    // before). Making them sets the process's umask to 0 for a moment, so
    // the download, which makes files, starts only afterwards.
    void wait_for_writers() const;

    // The download is whole and its digest matched: the unpack may read it
    // to its end.
    void verified();
    // Blocking, once, after verified(): the unpacked archive, or why
    // unpacking it as it arrived failed (it is then to be unpacked from the
    // finished file, which tells its own error).
    Unpacked unpacked();

private:
    std::shared_ptr<ArrivingFile> file_ = std::make_shared<ArrivingFile>();
    std::future<Unpacked> result_;
    std::shared_future<void> writers_made_;
    std::thread thread_;
};

// What a tar.gz still arriving may decompress to: the free space on the
// install root's file system less the download's `size`; no bound when the
// free space cannot be learned.
std::uint64_t arriving_tar_limit(std::uint64_t size);

}  // namespace vdk
