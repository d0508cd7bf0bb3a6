/*
 * Builds a release's new tree from the installed one and an opened delta, and puts it in place
 * only once it matches the release's listing. For an archive, TreeBuilder carries over what the
 * delta does not name, places what it lists and then sets the folder modes in a staging folder,
 * which check_tree compares before commit_staged. For a single file the same builder places just
 * that file in a work folder, and install_file takes it from there.
 */
#include "incremental/delta_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "common/disk_flush.hpp"
#include "common/process_umask.hpp"
#include "common/read_all.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "incremental/delta_description.hpp"
#include "incremental/delta_file.hpp"
#include "incremental/folder_reading.hpp"
#include "incremental/installed_file.hpp"
#include "incremental/tree_listing.hpp"
#include "incremental/zstd_patch.hpp"
#include "installer/containment.hpp"
#include "installer/entry_mode.hpp"
#include "installer/entry_name.hpp"
#include "installer/install.hpp"
#include "installer/new_file.hpp"
#include "installer/program_signature.hpp"
#include "installer/staged_target.hpp"
#include "installer/staging.hpp"
#include "installer/zip_extract.hpp"
#include "zip/zip_archive.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// The first four bytes of an open file; fewer when it is shorter.
std::array<unsigned char, 4> head_of(int file, bool& complete) {
    // Reads at offset 0 by position. Bytes that could not be read stay zero, so the head means
    // something only when `complete` comes back true.
    std::array<unsigned char, 4> head{};
    const auto got = read_all_at(file, head.data(), head.size(), 0);
    complete = got && *got == head.size();
    return head;
}

// The modes a full install of the format gives.
struct ModeRules {
    // None for a single-file component; its modes are then left out of check_tree's comparison.
    std::optional<ArchiveFormat> format;
    mode_t umask = 022;

    mode_t folder(const std::optional<mode_t>& recorded) const { return folder_mode(recorded, umask); }
    // `content` must already hold the file's final bytes: for TarGz the first four are examined,
    // and whether they start like a program goes into the mode. Other formats are judged by the
    // recorded bits and the umask alone.
    mode_t file(const std::optional<mode_t>& recorded, int content) const {
        if (format == ArchiveFormat::TarGz) {
            bool complete = false;
            const auto head = head_of(content, complete);
            return file_mode(recorded, umask, complete && starts_like_a_program(head));
        }
        return file_mode(recorded, umask);
    }
};

// Puts the new tree together below `fresh` from `installed` and the delta.
class TreeBuilder {
public:
    // `flush`, when given, learns everything written below `fresh_path`.
    TreeBuilder(DeltaFile& delta, ModeRules rules, int installed, int fresh, DiskFlush* flush = nullptr,
                fs::path fresh_path = {})
        : delta_(delta), rules_(rules), installed_(installed), fresh_(fresh), flush_(flush),
          fresh_path_(std::move(fresh_path)) {
        for (const std::string& name : delta.description.remove) removed_.insert(name);
        // Points into description.files, so the delta must outlive the builder and its list must
        // not change meanwhile.
        for (const DeltaItem& item : delta.description.files) listed_.emplace(item.name, &item);
    }

    // Everything the delta does not name is taken over as installed.
    Result<void> carry(int from, int into, const std::string& prefix) {
        auto dir = list_folder(from);
        if (!dir) return std::unexpected(dir.error());
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because the body's own system calls may leave it set.
        for (errno = 0; const dirent* entry = ::readdir(dir->get()); errno = 0) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            if (auto carried = carry_entry(from, into, name, path); !carried) {
                return std::unexpected("Cannot take over " + quoted_name(path) + ": " + carried.error());
            }
        }
        if (errno != 0) return std::unexpected(os_error_text(errno));
        return {};
    }

    // The delta's own entries, parents before children.
    Result<void> place_listed() {
        std::vector<const DeltaItem*> items;
        // Map order puts a path before whatever lies below it: "a", then "a-b", then "a/c", as a
        // prefix sorts before its extensions.
        for (const auto& [name, item] : listed_) items.push_back(item);
        for (const DeltaItem* item : items) {
            if (auto placed = place(*item); !placed) return placed;
        }
        return {};
    }

    // Folder modes last, deepest first, so a read-only folder is filled before.
    Result<void> set_folder_modes() {
        // Descending order puts "a/b" before "a". Were "a" changed first to a mode without search
        // permission, "a/b" could no longer be reached.
        std::sort(folder_modes_.begin(), folder_modes_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [name, mode] : folder_modes_) {
            auto parent = open_parent_below(fresh_, name);
            if (!parent || ::fchmodat(parent->first.get(), parent->second.c_str(), mode, 0) != 0) {
                return std::unexpected("Cannot set the mode of " + quoted_name(name) + ": " + os_error_text(errno));
            }
        }
        return {};
    }

    const DeltaCounts& counts() const { return counts_; }

private:
    void wrote_folder(const std::string& path) {
        if (flush_) flush_->folder_written(fresh_path_ / path);
    }
    // A symbolic link, or a hard link to a file already on the disk.
    void wrote_link(const std::string& path) {
        if (flush_) flush_->entry_written(fresh_path_ / path);
    }
    // The installed file itself where nothing about it changes, else a
    // copy; the listing check at the end covers its content.
    Result<void> take(int file, int folder, const std::string& name, mode_t mode, const std::string& path) {
        return take_over_file(file, NewFile{folder, name, fresh_path_ / path, false, std::nullopt}, quoted_name(path), mode, nullptr,
                              flush_);
    }

    // Sorts one installed entry into its case: removed, replaced by the delta, a folder to descend
    // into, a link to recreate, or a file to take over. Success is also returned for entries that
    // are left out.
    Result<void> carry_entry(int from, int into, const std::string& name, const std::string& path) {
        // For a folder this returns before descending, so everything below it is left out as well,
        // named in "remove" or not.
        if (removed_.contains(path)) return {};
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error_text(errno));
        const auto listed = listed_.find(path);
        const auto release = delta_.listing.find(path);
        // The mode the release gives it, whatever was changed here since.
        const auto release_mode = [&]() -> std::optional<mode_t> {
            if (release == delta_.listing.end()) return std::nullopt;
            return release->second.mode;
        };
        // Set only when the entry is a folder to descend into, so it carries both that decision
        // and the mode to give it.
        std::optional<mode_t> folder_mode;
        // Whatever the delta replaces is skipped here, because place_listed needs the name free:
        // mkdirat and symlinkat fail on one that exists.
        if (listed != listed_.end()) {
            // Named by the delta: only a folder that stays one keeps what lies in it.
            if (listed->second->kind != TreeKind::Folder || !S_ISDIR(info.st_mode)) return {};
            folder_mode = rules_.folder(listed->second->mode);
        } else if (S_ISDIR(info.st_mode)) {
            folder_mode = release_mode() ? rules_.folder(release_mode()) : static_cast<mode_t>(info.st_mode & 07777);
        }
        if (folder_mode) return carry_folder(from, into, name, path, *folder_mode);
        if (S_ISLNK(info.st_mode)) {
            auto target = link_target(from, name);
            if (!target) return std::unexpected(target.error());
            if (::symlinkat(target->c_str(), into, name.c_str()) != 0) return std::unexpected(os_error_text(errno));
            wrote_link(path);
            return {};
        }
        // Anything else an installed release cannot hold is left to the listing check.
        if (!S_ISREG(info.st_mode)) return {};
        // O_NOFOLLOW and O_NONBLOCK cover a name that changed since fstatat: a link makes the open
        // fail, and a FIFO does not block it.
        const UniqueFd file(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) return std::unexpected(os_error_text(errno));
        ++counts_.reused;
        const mode_t mode = release_mode() ? rules_.file(release_mode(), file.get())
                                           : static_cast<mode_t>(info.st_mode & 07777);
        return take(file.get(), into, name, mode, path);
    }

    Result<void> carry_folder(int from, int into, const std::string& name, const std::string& path, mode_t mode) {
        // 0700 lets the builder fill the folder whatever mode it is to have; that mode waits in
        // folder_modes_ until the content is in place.
        if (::mkdirat(into, name.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
        wrote_folder(path);
        made_folders_.insert(path);
        folder_modes_.emplace_back(path, mode);
        const UniqueFd below_from(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const UniqueFd below_into(::openat(into, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below_from || !below_into) return std::unexpected(os_error_text(errno));
        // Recursion: each level keeps its two descriptors and the directory stream open until it
        // returns, so depth costs open files.
        return carry(below_from.get(), below_into.get(), path);
    }

    Result<UniqueFd> installed_file(const std::string& path) {
        auto file = open_regular_below(installed_, path);
        if (!file) return std::unexpected("the installed release has no file " + quoted_name(path));
        return std::move(*file);
    }

    Result<void> place(const DeltaItem& item) {
        // Finds the folder through the tree built so far, so it must have been carried over or
        // placed by an earlier item.
        auto parent = open_parent_below(fresh_, item.name);
        if (!parent) return std::unexpected("the new tree has no folder for " + quoted_name(item.name));
        const int folder = parent->first.get();
        const char* leaf = parent->second.c_str();
        const auto failed = [&](const std::string& cause) {
            return std::unexpected("Cannot create " + quoted_name(item.name) + ": " + cause);
        };
        switch (item.kind) {
            case TreeKind::Folder:
                // carry_folder has made it and queued the mode recorded in the delta, so neither
                // is done twice.
                if (made_folders_.contains(item.name)) return {};
                if (::mkdirat(folder, leaf, 0700) != 0) return failed(os_error_text(errno));
                wrote_folder(item.name);
                folder_modes_.emplace_back(item.name, rules_.folder(item.mode));
                return {};
            case TreeKind::Link:
                if (::symlinkat(item.target.c_str(), folder, leaf) != 0) return failed(os_error_text(errno));
                wrote_link(item.name);
                return {};
            case TreeKind::File:
                break;
        }
        // Set for every file by the parser, which refuses a file without a source.
        const DeltaSource& source = *item.from;
        if (source.way == DeltaSource::Way::Reuse) {
            auto old = installed_file(source.old_path);
            if (!old) return std::unexpected(old.error());
            ++counts_.reused;
            if (auto taken = take(old->get(), folder, leaf, rules_.file(item.mode, old->get()), item.name); !taken) {
                return failed(taken.error());
            }
            return {};
        }
        const std::uint64_t size = delta_.listing.at(item.name).size;
        const auto fill = [&](int output) -> Result<void> {
            if (source.way == DeltaSource::Way::Patch) {
                if (auto patched = patch(source, output, size); !patched) {
                    return std::unexpected("Cannot patch " + quoted_name(item.name) + ": " + patched.error());
                }
                ++counts_.patched;
                return {};
            }
            if (auto added = add(source, output, size, item.name); !added) return added;
            ++counts_.added;
            return {};
        };
        // The mode is a callback on the output rather than a value, because for TarGz it depends
        // on the bytes that `fill` wrote.
        return write_new_file(NewFile{folder, leaf, fresh_path_ / item.name, false, std::nullopt}, quoted_name(item.name), fill,
                              [&](int output) { return rules_.file(item.mode, output); }, flush_);
    }

    // The result of `source`'s patch into `output`, which must come to `size` bytes.
    Result<void> patch(const DeltaSource& source, int output, std::uint64_t size) {
        // The base comes from the installed tree, not the new one, so it is found even if the
        // delta removes, moves or replaces it.
        auto base = installed_file(source.old_path);
        if (!base) return std::unexpected(base.error());
        auto reader = delta_.reader(source.entry);
        if (!reader) return std::unexpected("entry " + quoted_name(source.entry) + ": " + reader.error());
        // Feeds the patch from the ZIP entry piece by piece and puts the entry's name into read
        // errors. It holds `reader` by reference and must not outlive this call.
        const PatchInput input = [&](std::span<unsigned char> out) -> Result<std::size_t> {
            auto got = reader->read(out);
            if (!got) return std::unexpected("entry " + quoted_name(source.entry) + ": " + got.error());
            return got;
        };
        if (auto applied = apply_zstd_patch(input, base->get(), output, size); !applied) {
            return std::unexpected(applied.error());
        }
        return {};
    }

    // The new file `source` holds, which must be the `size` bytes the listing gives it.
    Result<void> add(const DeltaSource& source, int output, std::uint64_t size, const std::string& name) {
        auto reader = delta_.reader(source.entry);
        if (!reader) return std::unexpected(zip_entry_error(reader.error()));
        // Compares the size the ZIP declares with the listing's before writing, so a mismatch is
        // reported with both numbers and leaves no content in the output.
        if (reader->info().uncompressed_size != size) {
            return std::unexpected("Cannot extract file: entry " + quoted_name(source.entry) + " holds " +
                                   std::to_string(reader->info().uncompressed_size) +
                                   " bytes where the listing gives " + quoted_name(name) + " " + std::to_string(size));
        }
        if (auto written = write_zip_entry(*reader, output, quoted_name(name)); !written) {
            return std::unexpected("Cannot extract file: " + written.error());
        }
        return {};
    }

    DeltaFile& delta_;
    ModeRules rules_;
    // Borrowed descriptors: the caller owns them and must keep them open while the builder works.
    int installed_;
    int fresh_;
    DiskFlush* flush_;
    fs::path fresh_path_;
    std::set<std::string> removed_;
    std::map<std::string, const DeltaItem*> listed_;  // by name: parents come before children
    // Paths carry_folder created, which place must not create again.
    std::set<std::string> made_folders_;
    std::vector<std::pair<std::string, mode_t>> folder_modes_;
    DeltaCounts counts_;
};

// The delta, read and found to fit the disk before anything is written.
Result<DeltaFile> open_checked(const DeltaSourceFile& source) {
    auto delta = open_delta_file(source.path, source.release_tree);
    if (!delta) return std::unexpected(delta.error());
    // Optional. It gets the byte count before a staging or work folder is made, so a refusal ends
    // the install before anything is built.
    if (source.room) {
        if (auto room = source.room(delta->added_bytes()); !room) return std::unexpected(room.error());
    }
    return delta;
}

Result<UniqueFd> open_folder(const fs::path& path) {
    // O_NOFOLLOW covers the last component only: a path ending in a symbolic link is refused,
    // links further up are followed.
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(display(path) + ": " + os_error_text(errno));
    return folder;
}

// The mode a full install gives an entry the listing records with `recorded`.
Result<mode_t> installed_mode(const ModeRules& rules, int tree, const TreeItem& item, mode_t recorded) {
    if (item.kind == TreeKind::Folder) return rules.folder(recorded);
    auto file = open_regular_below(tree, item.name);
    if (!file) return std::unexpected("the new tree has no file " + quoted_name(item.name));
    return rules.file(recorded, file->get());
}

// The built tree against the release's listing: the same entries with the
// same content and size, and each the mode a full install would give it
// (a file component's one file keeps the mode its download gives).
Result<void> check_tree(const fs::path& built, const DeltaFile& delta, const ModeRules& rules) {
    auto items = read_tree(built);
    if (!items) return std::unexpected("the new tree cannot be listed: " + items.error());
    auto tree = open_folder(built);
    if (!tree) return std::unexpected(tree.error());
    const auto differs = [](const std::string& name, const char* what) {
        return std::unexpected("the new tree differs from the release's listing: " + quoted_name(name) + " " + what);
    };
    // Walks both in step, which needs read_tree to give names in the map's order. With a, b, c
    // listed and a, c built, the second round meets c where b is due and reports c as not listed;
    // with a, b built, the loop ends early and c is reported missing.
    auto listed = delta.listing.begin();
    for (const TreeItem& item : *items) {
        if (listed == delta.listing.end() || listed->first != item.name) return differs(item.name, "is not listed");
        const TreeItem& release = listed++->second;
        if (release.kind != item.kind || release.content != item.content || release.size != item.size) {
            return differs(item.name, "has other content");
        }
        if (!rules.format || item.kind == TreeKind::Link) continue;
        auto mode = installed_mode(rules, tree->get(), item, release.mode);
        if (!mode) return std::unexpected(mode.error());
        if (*mode != item.mode) return differs(item.name, "has another mode");
    }
    if (listed != delta.listing.end()) return differs(listed->first, "is missing");
    return {};
}

}  // namespace

Result<DeltaCounts> install_archive_by_delta(const DeltaSourceFile& source, const fs::path& target, const fs::path& root,
                                             ArchiveFormat format, const FileSystemCalls& calls) {
    auto delta = open_checked(source);
    if (!delta) return std::unexpected(delta.error());
    auto staged = stage_target(target, root, calls);
    if (!staged) return std::unexpected(staged.error());
    auto installed = open_folder(staged->resolved);
    if (!installed) return std::unexpected("the installed folder: " + installed.error());
    auto fresh = open_folder(staged->staging.path());
    if (!fresh) return std::unexpected(fresh.error());

    // One set of rules for builder and check, with the umask read once, so both work out the same
    // mode for an entry.
    const ModeRules rules{format, process_umask()};
    TreeBuilder builder(*delta, rules, installed->get(), fresh->get(), &staged->flush, staged->staging.path());
    // Carrying comes first because it makes folders that listed items may go into. The modes
    // follow both steps and precede check_tree, which compares them as set.
    if (auto carried = builder.carry(installed->get(), fresh->get(), ""); !carried) return std::unexpected(carried.error());
    if (auto placed = builder.place_listed(); !placed) return std::unexpected(naming_target(placed.error(), *staged));
    if (auto moded = builder.set_folder_modes(); !moded) return std::unexpected(moded.error());
    if (auto checked = check_tree(staged->staging.path(), *delta, rules); !checked) {
        return std::unexpected(checked.error());
    }
    // Each failure above returns before this point, so only a tree that matched the listing is
    // committed.
    if (auto committed = commit_staged(*staged); !committed) return std::unexpected(committed.error());
    return builder.counts();
}

Result<DeltaCounts> install_file_by_delta(const DeltaSourceFile& source, const fs::path& destination,
                                          const fs::path& root, const fs::path& work, const FileSystemCalls& calls) {
    auto delta = open_checked(source);
    if (!delta) return std::unexpected(delta.error());
    const std::string name = destination.filename().native();
    // The kind is tested before `from` is dereferenced, as only files have one. An added file has
    // no old path to compare; a reused or patched one must build on the installed file of the same
    // name.
    for (const DeltaItem& item : delta->description.files) {
        // A tree of one file: nothing else of the folder it lies in is read.
        if (item.name != name || item.kind != TreeKind::File || (item.from->way != DeltaSource::Way::Add &&
                                                                  item.from->old_path != name)) {
            return std::unexpected("the delta names more than the component's one file");
        }
    }
    const auto resolved = resolve_inside_root(destination, root);
    if (!resolved) return std::unexpected(resolved.error());
    auto installed = open_folder(resolved->parent_path());
    if (!installed) return std::unexpected("the installed file's folder: " + installed.error());

    // Leftovers of an earlier run would show up in check_tree as entries that are not listed.
    remove_tree(work);
    std::error_code error;
    fs::create_directories(work, error);
    if (error) return std::unexpected("Cannot create " + display(work) + ": " + os_error_text(error));
    // A scope guard: the pointer owns no memory, and its deleter removes the work folder on every
    // return from here on. `fresh` is declared later, so its descriptor is closed before that.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(&work, [](const fs::path* folder) {
        remove_tree(*folder);
    });
    auto fresh = open_folder(work);
    if (!fresh) return std::unexpected(fresh.error());
    const ModeRules rules{std::nullopt, process_umask()};
    // No flush is passed and carry is not called, so names in "remove" have no effect here. If the
    // delta does not list the file, the work folder stays empty and check_tree reports what the
    // listing holds as missing.
    TreeBuilder builder(*delta, rules, installed->get(), fresh->get());
    if (auto placed = builder.place_listed(); !placed) return std::unexpected(placed.error());
    if (auto checked = check_tree(work, *delta, rules); !checked) return std::unexpected(checked.error());
    if (auto moved = install_file(work / name, destination, root, calls); !moved) return std::unexpected(moved.error());
    return builder.counts();
}

}  // namespace vdk
