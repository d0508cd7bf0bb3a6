#include "installer/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/disk_flush.hpp"
#include "common/ordered_work.hpp"
#include "common/process_umask.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "installer/entry_mode.hpp"
#include "installer/entry_name.hpp"
#include "installer/folder_steps.hpp"
#include "installer/new_file.hpp"
#include "installer/pending_names.hpp"
#include "installer/unpacking_threads.hpp"
#include "zip/recorded_mode.hpp"
#include "zip/zip_archive.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// A fixed buffer: an entry is never held in memory whole, and a larger buffer
// than a page or two buys fewer system calls for big files.
constexpr std::size_t COPY_BUFFER_SIZE = 1 << 17;

// The folder unpacked into: its path for the flush, and an open descriptor
// every entry is made relative to, so no path grows past the kernel's limit.
struct Destination {
    const fs::path& path;
    int fd;
};

std::expected<void, std::string> extract_entry(const zip::Archive& archive, std::size_t index,
                                               const Destination& folder, mode_t umask, ArchiveNotes& notes,
                                               DiskFlush& flush) {
    auto reader = archive.entry(index);
    if (!reader) return std::unexpected(zip_entry_error(reader.error()));
    const zip::EntryInfo& info = reader->info();
    const fs::path relative = clean_zip_entry_name(info.name);
    const fs::path output = folder.path / relative;
    // Messages name the entry as the archive does.
    const std::string shown = info.name.substr(0, info.name.find('\0'));
    const auto failure = [&](const char* prefix, const std::string& cause) {
        return std::unexpected(prefix + shown + ": " + cause);
    };

    if (shown.find('\\') != std::string::npos) ++notes.backslash_names;

    if (zip::is_folder_entry(info)) {
        auto made = make_folders_below(folder.fd, relative);
        if (!made) return failure("Cannot create dir: ", os_error_text(made.error()));
        flush.folder_written(output);
        return {};
    }
    auto parent = make_folders_below(folder.fd, relative.parent_path());
    if (!parent) return failure("Cannot create parent dir: ", os_error_text(parent.error()));

    // The folder holds no links (symbolic-link entries become plain files), and
    // O_NOFOLLOW keeps it that way should one appear. A later entry of the
    // same name replaces an earlier one, as unpacking one by one would.
    const auto mode = zip::recorded_mode(info);
    if (mode && S_ISLNK(*mode)) ++notes.links_as_files;
    return write_new_file(
        NewFile{parent->get(), relative.filename().native(), output, true, index}, shown,
        [&](int fd) { return write_zip_entry(*reader, fd, shown); }, [&](int) { return file_mode(mode, umask); },
        &flush);
}

// Entries are independent files, so a ZIP is unpacked on a few threads at
// once (unpacking_threads()): each decompresses and writes its own entries.

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// The order the entries must keep among themselves. Entries that name the
// same file (also two spellings a file system that ignores case takes for
// one) form a chain, unpacked by one thread in the archive's order, so the
// later one replaces the earlier as always; every other entry may go at
// any time. Nothing when a file stands where another entry needs a folder:
// only the archive's order settles that, so it is unpacked one entry after
// the other.
struct EntryChains {
    std::vector<std::size_t> next;  // the next entry of the same file, or NONE
    std::vector<bool> follows;      // whether an earlier entry names the same file
};

std::optional<EntryChains> entry_chains(const zip::Archive& archive) {
    const std::size_t count = archive.entry_count();
    EntryChains chains{std::vector<std::size_t>(count, NONE), std::vector<bool>(count, false)};
    std::unordered_map<std::string, std::size_t> last_of_file;
    std::unordered_set<std::string> folders;  // with every folder above each one
    const auto add_folders = [&](fs::path folder) {
        for (; !folder.empty(); folder = folder.parent_path()) {
            if (!folders.insert(folded_name(folder)).second) return;
        }
    };
    for (std::size_t index = 0; index < count; ++index) {
        const zip::EntryInfo& info = archive.info(index);
        const fs::path name = clean_zip_entry_name(info.name);
        const bool folder = zip::is_folder_entry(info);
        // An entry naming the folder itself (bsdtar writes "./" first)
        // stands in no file's way.
        if (name.empty() && folder) continue;
        if (name.empty()) return std::nullopt;
        if (folder) {
            add_folders(name);
            continue;
        }
        const auto [last, first] = last_of_file.try_emplace(folded_name(name), index);
        if (!first) {
            chains.next[last->second] = index;
            chains.follows[index] = true;
            last->second = index;
        }
        add_folders(name.parent_path());
    }
    for (const auto& [file, index] : last_of_file) {
        if (folders.contains(file)) return std::nullopt;
    }
    return chains;
}

// Unpacks every entry on `threads` threads, each taking the next entry in
// the archive's order (with the rest of its chain). The error is the one of
// the first entry, in that order, that failed: the one unpacking them one by
// one would meet.
std::expected<void, std::string> extract_concurrently(const zip::Archive& archive, const EntryChains& chains,
                                                      const Destination& folder, mode_t umask, ArchiveNotes& notes,
                                                      DiskFlush& flush, std::size_t threads) {
    std::mutex found_mutex;
    std::map<std::size_t, std::string> errors;  // only those that failed
    const auto extract_chain = [&](std::size_t first) -> std::optional<std::size_t> {
        if (chains.follows[first]) return std::nullopt;
        ArchiveNotes found;
        for (std::size_t index = first; index != NONE; index = chains.next[index]) {
            if (auto extracted = extract_entry(archive, index, folder, umask, found, flush); !extracted) {
                const std::lock_guard lock(found_mutex);
                errors.emplace(index, std::move(extracted.error()));
                return index;
            }
        }
        const std::lock_guard lock(found_mutex);
        notes.add(found);
        return std::nullopt;
    };
    const auto failed = run_concurrently(archive.entry_count(), threads, extract_chain);
    if (failed) return std::unexpected(errors.at(*failed));
    return {};
}

}  // namespace

std::string zip_entry_error(const std::string& cause) { return "ZIP entry error: " + cause; }

// Errors of the reader already name the entry; write errors are given the
// entry's name here.
std::expected<void, std::string> write_zip_entry(zip::EntryReader& reader, int fd, const std::string& shown,
                                                 Sha256* digest) {
    std::array<unsigned char, COPY_BUFFER_SIZE> buffer;
    WriteBackSteps write_back(fd);
    while (true) {
        const auto got = reader.read(buffer);
        if (!got) return std::unexpected("Cannot extract file: " + got.error());
        if (*got == 0) return {};
        if (digest) digest->update(buffer.data(), *got);
        if (auto written = write_all(fd, buffer.data(), *got); !written) {
            return std::unexpected("Cannot extract file: " + shown + ": " + written.error());
        }
        write_back.wrote(*got);
    }
}

std::expected<ArchiveNotes, std::string> extract_zip(const fs::path& archive_path, const fs::path& folder,
                                                     DiskFlush& flush) {
    auto archive = zip::Archive::open(archive_path);
    if (!archive) return std::unexpected("Cannot read ZIP: " + archive.error());
    ArchiveNotes notes;
    if (archive->directory_records() > archive->entry_count()) {
        notes.uncounted = UncountedEntries{archive->entry_count(), archive->directory_records()};
    }
    const mode_t umask = process_umask();
    const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_fd) return std::unexpected("Cannot create dir: " + display(folder) + ": " + os_error_text(errno));
    const Destination destination{folder, folder_fd.get()};
    const std::size_t threads = std::min(unpacking_threads(), archive->entry_count());
    if (const auto chains = threads > 1 ? entry_chains(*archive) : std::nullopt) {
        auto extracted = extract_concurrently(*archive, *chains, destination, umask, notes, flush, threads);
        if (!extracted) return std::unexpected(extracted.error());
        return notes;
    }
    for (std::size_t index = 0; index < archive->entry_count(); ++index) {
        if (auto extracted = extract_entry(*archive, index, destination, umask, notes, flush); !extracted) {
            return std::unexpected(extracted.error());
        }
    }
    return notes;
}

}  // namespace vdk
