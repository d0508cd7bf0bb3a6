/*
 * Splits the update into a planning half and a finishing half that share one State, with the
 * caller's fetching in between. `plan` checks the archive's directory against the index, stages a
 * folder beside the target, makes the folders and takes over each unchanged file, which leaves a
 * list of entries with their byte ranges. Once the caller has written those ranges into the
 * partial archive, `finish` decodes the listed entries into the same staging folder and commits
 * it. Both `finish` and `discard` let go of the staging folder, so `finish` can run once and not
 * after `discard`.
 */
#include "incremental/differential_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

#include "common/process_umask.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "incremental/installed_file.hpp"
#include "installer/entry_mode.hpp"
#include "installer/entry_name.hpp"
#include "installer/new_file.hpp"
#include "installer/staged_target.hpp"
#include "installer/zip_extract.hpp"
#include "zip/folder_name.hpp"
#include "zip/zip_archive.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// An entry to decode and the fetched bytes it must lie in.
struct NeededEntry {
    std::size_t index = 0;
    ArchiveRange range;
};

// The index decides names, kinds and modes on this way; it must describe
// the archive a full install would unpack, or a folder recorded under the
// archive's digest could differ from that archive for good.
std::expected<void, std::string> matches_index(const zip::Archive& archive, const ZipIndex& index) {
    // Compared first, so that the loop can use one position for both lists and no surplus entry at
    // the end goes unnoticed.
    if (archive.entry_count() != index.entries.size()) {
        return std::unexpected("the archive lists " + std::to_string(archive.entry_count()) + " entries, the index " +
                               std::to_string(index.entries.size()));
    }
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const zip::EntryInfo& info = archive.info(i);
        const ZipIndexEntry& entry = index.entries[i];
        // The first difference wins: an entry whose size and mode both differ is reported for its
        // size. Null means all three agree.
        const char* differs = info.name != entry.name                 ? "name"
                              : info.uncompressed_size != entry.size  ? "size"
                              : zip_index_mode(info) != entry.mode    ? "mode"
                                                                      : nullptr;
        if (differs) {
            return std::unexpected("entry " + std::to_string(i) + " " + quoted_name(info.name) +
                                   " does not match the index: its " + differs + " differs");
        }
    }
    return {};
}

// A file entry whose cleaned path a later entry writes again is overwritten
// by a full install; only the last one counts.
std::vector<bool> last_writers(const ZipIndex& index) {
    // Keyed by cleaned path, so a later entry replaces an earlier one: if entries 1 and 4 clean to
    // the same path, only result[4] becomes true. Folder entries stay false; `plan` handles them
    // before it looks here.
    std::map<fs::path, std::size_t> last;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        if (!is_zip_folder_name(index.entries[i].name)) last[clean_zip_entry_name(index.entries[i].name)] = i;
    }
    std::vector<bool> result(index.entries.size(), false);
    for (const auto& [path, i] : last) result[i] = true;
    return result;
}

// The bytes from each needed entry's local header up to the next entry (or
// the directory): its header, data and any data descriptor.
std::expected<std::vector<NeededEntry>, std::string> locate_needed(const zip::Archive& archive,
                                                                   const std::vector<std::size_t>& needed) {
    std::vector<std::uint64_t> starts;
    for (std::size_t i = 0; i < archive.entry_count(); ++i) starts.push_back(archive.record(i).local_header_offset);
    // Local headers need not lie in directory order, so the offsets of all entries, needed or not,
    // are sorted to find where the next one starts.
    std::sort(starts.begin(), starts.end());
    std::vector<NeededEntry> result;
    for (std::size_t i : needed) {
        const std::uint64_t first = archive.record(i).local_header_offset;
        // With `first` below the directory, the end computed next is greater than `first`, so `end
        // - 1` neither wraps nor falls before it.
        if (first >= archive.directory_start()) {
            return std::unexpected("entry " + quoted_name(archive.info(i).name) + " lies past the directory");
        }
        // upper_bound steps over entries that share this offset, which would otherwise give an
        // empty range. With starts 0, 100 and 250 and the directory at 400, the entry at 100 gets
        // [100, 249] and the one at 250 gets [250, 399].
        const auto next = std::upper_bound(starts.begin(), starts.end(), first);
        const std::uint64_t end = next == starts.end() ? archive.directory_start()
                                                       : std::min(*next, archive.directory_start());
        result.push_back({i, ArchiveRange{first, end - 1}});
    }
    return result;
}

// Takes its own copy to sort, so the caller's list stays in index order.
std::vector<ArchiveRange> merged(std::vector<NeededEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const NeededEntry& a, const NeededEntry& b) { return a.range.first < b.range.first; });
    std::vector<ArchiveRange> ranges;
    for (const NeededEntry& entry : entries) {
        // `last` is inclusive, so the + 1 joins ranges that merely touch: [0, 99] and [100, 249]
        // become [0, 249], while [300, 399] starts a new one.
        if (!ranges.empty() && entry.range.first <= ranges.back().last + 1) {
            ranges.back().last = std::max(ranges.back().last, entry.range.last);
        } else {
            ranges.push_back(entry.range);
        }
    }
    return ranges;
}

}  // namespace

struct DifferentialInstall::State {
    State(zip::Archive opened, ZipIndex wanted, StagedTarget target)
        : archive(std::move(opened)), index(std::move(wanted)), staged(std::move(target)) {}

    // Opened while entry data may still be absent: `plan` uses only its directory records, and
    // `decode` reads the data after the caller has filled it in.
    zip::Archive archive;
    ZipIndex index;
    std::optional<StagedTarget> staged;  // reset once swapped in, which removes the old folder
    // Replaced by the process's own umask in `plan` before the first file is taken over, since
    // `reuse` and `decode` both pass it to file_mode.
    mode_t umask = 022;
    // In index order and unmerged, unlike `ranges`: `decode` holds each entry to its own range.
    std::vector<NeededEntry> needed;
    std::vector<ArchiveRange> ranges;
    std::uint64_t range_bytes = 0;
    std::size_t reused = 0;

    // Also called for the parent of each file written, as an archive need not list its folders;
    // one that already exists is no error. An empty `relative`, from a file at the top, means the
    // staging folder itself.
    std::expected<void, std::string> make_folder(const fs::path& relative) {
        std::error_code error;
        const fs::path folder = staged->staging.path() / relative;
        fs::create_directories(folder, error);
        if (error) return std::unexpected("Cannot create dir: " + display(relative) + ": " + os_error_text(error));
        staged->flush.folder_written(folder);
        return {};
    }

    // Takes the installed file over when it is unchanged; false when it must be fetched.
    std::expected<bool, std::string> reuse(int installed, std::size_t i) {
        const ZipIndexEntry& entry = index.entries[i];
        const fs::path relative = clean_zip_entry_name(entry.name);
        // A missing file, a link on the way, another size or another digest all give nothing here
        // and lead to a fetch, not to an error.
        auto file = open_matching_file(installed, relative, entry.size, entry.sha256);
        if (!file) return false;
        // The content the index names is not the archive's: an index that
        // lies (an old digest for a changed file) must not pass for it.
        if (file->crc32 != archive.info(i).crc32) {
            return std::unexpected("entry " + std::to_string(i) + " " + quoted_name(entry.name) +
                                   " does not match the index: its CRC-32 differs");
        }
        if (auto parent = make_folder(relative.parent_path()); !parent) return std::unexpected(parent.error());
        const fs::path output = staged->staging.path() / relative;
        const std::string shown = quoted_name(entry.name);
        // The digest goes along because a copy reads the file a second time; a change since the
        // check above is then an error, not a fetch.
        if (auto taken = take_over_file(file->fd.get(), NewFile{AT_FDCWD, output.native(), output, false, std::nullopt}, shown,
                                        file_mode(entry.mode, umask), &entry.sha256, &staged->flush);
            !taken) {
            return std::unexpected("Cannot take over " + quoted_name(entry.name) + ": " + taken.error());
        }
        ++reused;
        return true;
    }

    std::expected<void, std::string> decode(const NeededEntry& needed_entry) {
        const ZipIndexEntry& entry = index.entries[needed_entry.index];
        // `end` is exclusive and `range.last` inclusive: for the range [100, 249] an end of 250 is
        // accepted and 251 refused.
        auto extent = archive.extent(needed_entry.index);
        if (!extent) return std::unexpected(zip_entry_error(extent.error()));
        // Only bytes that were fetched for this entry may be read as its data.
        if (extent->first != needed_entry.range.first || extent->end > needed_entry.range.last + 1) {
            return std::unexpected("entry " + quoted_name(entry.name) + " reaches beyond the bytes fetched for it");
        }
        auto reader = archive.entry(needed_entry.index);
        if (!reader) return std::unexpected(zip_entry_error(reader.error()));
        const fs::path relative = clean_zip_entry_name(entry.name);
        if (auto parent = make_folder(relative.parent_path()); !parent) return parent;
        const fs::path output = staged->staging.path() / relative;
        const std::string shown = quoted_name(entry.name);
        const auto fill = [&](int fd) -> std::expected<void, std::string> {
            Sha256 digest;
            // The digest is gathered while the entry is written, so the file need not be read back
            // to compare it.
            if (auto written = write_zip_entry(*reader, fd, shown, &digest); !written) return written;
            if (digest.finish_hex() != entry.sha256) {
                return std::unexpected("entry " + shown + " does not have the digest the index gives");
            }
            return {};
        };
        return write_new_file(NewFile{AT_FDCWD, output.native(), output, true, std::nullopt}, shown, fill,
                              [&](int) { return file_mode(entry.mode, umask); }, &staged->flush);
    }
};

DifferentialInstall::DifferentialInstall(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, as the unique_ptr needs that to delete it. A moved-from
// object holds no State, so its other methods must not be called.
DifferentialInstall::DifferentialInstall(DifferentialInstall&&) noexcept = default;
DifferentialInstall::~DifferentialInstall() = default;

std::expected<DifferentialInstall, std::string> DifferentialInstall::plan(const fs::path& partial_archive,
                                                                          ZipIndex index, const fs::path& target,
                                                                          const fs::path& root,
                                                                          const FileSystemCalls& calls) {
    auto archive = zip::Archive::open(partial_archive);
    if (!archive) return std::unexpected("Cannot read ZIP: " + archive.error());
    // Comes before staging, so an index that does not match ends the plan with nothing staged.
    if (auto matching = matches_index(*archive, index); !matching) return std::unexpected(matching.error());
    auto staged = stage_target(target, root, calls);
    if (!staged) return std::unexpected(staged.error());
    // The archive, index and staged target live in State from here on; the locals are moved from,
    // hence `state->index` below.
    auto state = std::make_unique<State>(std::move(*archive), std::move(index), std::move(*staged));
    state->umask = process_umask();

    // The installed folder itself is opened without following a link, and
    // every file below it through real folders only.
    const UniqueFd installed(::open(state->staged->resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::vector<bool> is_last_writer = last_writers(state->index);
    std::vector<std::size_t> needed;
    for (std::size_t i = 0; i < state->index.entries.size(); ++i) {
        const ZipIndexEntry& entry = state->index.entries[i];
        if (is_zip_folder_name(entry.name)) {
            if (auto made = state->make_folder(clean_zip_entry_name(entry.name)); !made) {
                return std::unexpected(made.error());
            }
            continue;
        }
        // An overwritten entry is neither reused nor fetched, so no two file entries write the
        // same staging path.
        if (!is_last_writer[i]) continue;
        // When the installed folder cannot be opened, each remaining file goes onto the needed
        // list. Otherwise an error from `reuse` ends the plan, while false only means a fetch.
        if (installed) {
            auto reused = state->reuse(installed.get(), i);
            if (!reused) return std::unexpected(reused.error());
            if (*reused) continue;
        }
        needed.push_back(i);
    }
    auto located = locate_needed(state->archive, needed);
    if (!located) return std::unexpected(located.error());
    state->needed = std::move(*located);
    state->ranges = merged(state->needed);
    // Summed after merging: [0, 249] and [300, 399] give 350 bytes.
    for (const ArchiveRange& range : state->ranges) state->range_bytes += range.size();
    return DifferentialInstall(std::move(state));
}

const std::vector<ArchiveRange>& DifferentialInstall::ranges() const { return state_->ranges; }
std::uint64_t DifferentialInstall::range_bytes() const { return state_->range_bytes; }
std::size_t DifferentialInstall::reused_files() const { return state_->reused; }
// Counts entries, not ranges: three adjacent files may be one range but count as three.
std::size_t DifferentialInstall::fetched_files() const { return state_->needed.size(); }

std::expected<void, std::string> DifferentialInstall::finish() {
    // Starts as success, so with nothing to fetch the staging folder is committed straight away.
    // The first entry that fails ends the loop, and its error skips the commit.
    std::expected<void, std::string> result;
    for (const NeededEntry& needed : state_->needed) {
        result = state_->decode(needed);
        if (!result) break;
    }
    if (result) result = commit_staged(*state_->staged);
    // Whichever folder the staging name now holds (the old installation or
    // an unfinished new one) is removed here, on the caller's blocking thread.
    state_->staged.reset();
    return result;
}

// Does nothing when the staging folder is already gone, as after `finish`; the ranges and counts
// can still be read.
void DifferentialInstall::discard() { state_->staged.reset(); }

}  // namespace vdk
