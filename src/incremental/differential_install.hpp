#pragma once
// Updates a ZIP component's folder from the entries that changed: unchanged
// files are taken from the installed folder, the others are decoded from
// their bytes alone, fetched by the caller into a file of the archive's full
// size (a "partial archive": the bytes it holds lie at their own offsets).
// Everything here is local; the fetching is the caller's.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/file_system_calls.hpp"
#include "incremental/zip_index.hpp"

namespace vdk {

// Bytes [first, last] of the archive.
struct ArchiveRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size() const { return last - first + 1; }
    bool operator==(const ArchiveRange&) const = default;
};

class DifferentialInstall {
public:
    // `partial_archive` must hold the archive's end records and central
    // directory. They must list exactly the index's entries (name, size,
    // mode, order). Every file of the index that the installed `target`
    // holds at the same cleaned path with the same size and SHA-256 (a
    // regular file, reached without following any link) is taken into a
    // staging folder beside `target`, by a hard link only when that changes
    // nothing about the installed file, else by a copy; its CRC-32 must be
    // the directory's. The installed folder is never written to. Error: why
    // this way cannot be taken. The staging folder is flushed and swapped in
    // through `calls`, as a full install's is.
    static std::expected<DifferentialInstall, std::string> plan(const std::filesystem::path& partial_archive,
                                                                ZipIndex index,
                                                                const std::filesystem::path& target,
                                                                const std::filesystem::path& root,
                                                                const FileSystemCalls& calls = system_calls());

    DifferentialInstall(DifferentialInstall&&) noexcept;
    DifferentialInstall& operator=(DifferentialInstall&&) = delete;
    ~DifferentialInstall();

    // What must be written into the partial archive before `finish`: each
    // entry still needed, from its local header to the next entry, adjacent
    // ones merged; in file order.
    const std::vector<ArchiveRange>& ranges() const;
    std::uint64_t range_bytes() const;
    std::size_t reused_files() const;
    std::size_t fetched_files() const;

    // Decodes the fetched entries into the staging folder, only from bytes
    // inside the ranges, checks every file's SHA-256 against the index,
    // applies the index's modes as a full install applies recorded ones, and
    // swaps the folder in. Error: why it failed; the installed folder is then
    // as it was.
    std::expected<void, std::string> finish();
    // Gives the way up: removes the staging folder now, on the caller's
    // thread (which may block), instead of when the object goes.
    void discard();

private:
    struct State;
    explicit DifferentialInstall(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vdk
