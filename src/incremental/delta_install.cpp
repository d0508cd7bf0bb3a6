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

// delta.json lists only what changed; anything larger is no delta of ours.
constexpr std::uint64_t DESCRIPTION_LIMIT = 16u << 20;

// The delta file: its description, and its entries by name.
struct DeltaArchive {
    zip::Archive archive;
    DeltaDescription description;
    std::map<std::string, std::size_t> entries;

    Result<std::vector<unsigned char>> bytes_of(const std::string& name, std::uint64_t limit) {
        const std::size_t index = entries.at(name);
        if (archive.info(index).uncompressed_size > limit) {
            return std::unexpected("entry " + quoted_name(name) + " is too large");
        }
        auto reader = archive.entry(index);
        if (!reader) return std::unexpected(reader.error());
        std::vector<unsigned char> bytes(static_cast<std::size_t>(archive.info(index).uncompressed_size));
        std::size_t filled = 0;
        for (;;) {
            std::array<unsigned char, 1> spare;
            const std::span<unsigned char> room =
                filled < bytes.size() ? std::span(bytes).subspan(filled) : std::span<unsigned char>(spare);
            auto got = reader->read(room);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            if (filled >= bytes.size()) {
                return std::unexpected("entry " + quoted_name(name) + " is longer than it says");
            }
            filled += *got;
        }
        return bytes;
    }
};

Result<DeltaArchive> open_delta(const fs::path& path) {
    auto archive = zip::Archive::open(path);
    if (!archive) return std::unexpected("the delta is not a readable ZIP: " + archive.error());
    DeltaArchive delta{std::move(*archive), {}, {}};
    for (std::size_t i = 0; i < delta.archive.entry_count(); ++i) {
        if (!delta.entries.emplace(delta.archive.info(i).name, i).second) {
            return std::unexpected("the delta holds entry " + quoted_name(delta.archive.info(i).name) + " twice");
        }
    }
    if (delta.archive.entry_count() == 0 || delta.archive.info(0).name != DELTA_DESCRIPTION_NAME) {
        return std::unexpected("the delta does not start with delta.json");
    }
    auto text = delta.bytes_of(std::string(DELTA_DESCRIPTION_NAME), DESCRIPTION_LIMIT);
    if (!text) return std::unexpected("delta.json: " + text.error());
    auto description =
        parse_delta_description(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!description) return std::unexpected("delta.json is not valid: " + description.error());
    for (const DeltaItem& item : description->files) {
        if (item.from && item.from->way != DeltaSource::Way::Reuse && !delta.entries.contains(item.from->entry)) {
            return std::unexpected("the delta lacks entry " + quoted_name(item.from->entry));
        }
    }
    delta.description = std::move(*description);
    return delta;
}

// The first four bytes of an open file; fewer when it is shorter.
std::array<unsigned char, 4> head_of(int file, bool& complete) {
    std::array<unsigned char, 4> head{};
    const auto got = read_all_at(file, head.data(), head.size(), 0);
    complete = got && *got == head.size();
    return head;
}

// The modes a full install of the format gives.
struct ModeRules {
    std::optional<ArchiveFormat> format;
    mode_t umask = 022;

    mode_t folder(const std::optional<mode_t>& recorded) const { return folder_mode(recorded, umask); }
    mode_t file(const std::optional<mode_t>& recorded, int content) const {
        bool complete = false;
        const auto head = head_of(content, complete);
        return file_mode(recorded, umask, format == ArchiveFormat::TarGz && complete && starts_like_a_program(head));
    }
};

// Puts the new tree together below `fresh` from `installed` and the delta.
class TreeBuilder {
public:
    // `flush`, when given, learns everything written below `fresh_path`.
    TreeBuilder(DeltaArchive& delta, ModeRules rules, int installed, int fresh, DiskFlush* flush = nullptr,
                fs::path fresh_path = {})
        : delta_(delta), rules_(rules), installed_(installed), fresh_(fresh), flush_(flush),
          fresh_path_(std::move(fresh_path)) {
        for (const std::string& name : delta.description.remove) removed_.insert(name);
        for (const DeltaItem& item : delta.description.files) listed_.emplace(item.name, &item);
    }

    // Everything the delta does not name is taken over as installed.
    Result<void> carry(int from, int into, const std::string& prefix) {
        auto dir = list_folder(from);
        if (!dir) return std::unexpected(dir.error());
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
        for (const auto& [name, item] : listed_) items.push_back(item);
        for (const DeltaItem* item : items) {
            if (auto placed = place(*item); !placed) return placed;
        }
        return {};
    }

    // Folder modes last, deepest first, so a read-only folder is filled before.
    Result<void> set_folder_modes() {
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
        return take_over_file(file, NewFile{folder, name, fresh_path_ / path, false}, quoted_name(path), mode, nullptr,
                              flush_);
    }

    Result<void> carry_entry(int from, int into, const std::string& name, const std::string& path) {
        if (removed_.contains(path)) return {};
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error_text(errno));
        const auto listed = listed_.find(path);
        std::optional<mode_t> folder_mode;
        if (listed != listed_.end()) {
            // Named by the delta: only a folder that stays one keeps what lies in it.
            if (listed->second->kind != TreeKind::Folder || !S_ISDIR(info.st_mode)) return {};
            folder_mode = rules_.folder(listed->second->mode);
        } else if (S_ISDIR(info.st_mode)) {
            folder_mode = static_cast<mode_t>(info.st_mode & 07777);
        }
        if (folder_mode) {
            if (::mkdirat(into, name.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
            wrote_folder(path);
            made_folders_.insert(path);
            folder_modes_.emplace_back(path, *folder_mode);
            const UniqueFd below_from(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const UniqueFd below_into(::openat(into, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!below_from || !below_into) return std::unexpected(os_error_text(errno));
            return carry(below_from.get(), below_into.get(), path);
        }
        if (S_ISLNK(info.st_mode)) {
            auto target = link_target(from, name);
            if (!target) return std::unexpected(target.error());
            if (::symlinkat(target->c_str(), into, name.c_str()) != 0) return std::unexpected(os_error_text(errno));
            wrote_link(path);
            return {};
        }
        // Anything else an installed release cannot hold is left to the listing check.
        if (!S_ISREG(info.st_mode)) return {};
        const UniqueFd file(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) return std::unexpected(os_error_text(errno));
        ++counts_.reused;
        return take(file.get(), into, name, static_cast<mode_t>(info.st_mode & 07777), path);
    }

    Result<UniqueFd> installed_file(const std::string& path) {
        auto file = open_regular_below(installed_, path);
        if (!file) return std::unexpected("the installed release has no file " + quoted_name(path));
        return std::move(*file);
    }

    Result<void> place(const DeltaItem& item) {
        auto parent = open_parent_below(fresh_, item.name);
        if (!parent) return std::unexpected("the new tree has no folder for " + quoted_name(item.name));
        const int folder = parent->first.get();
        const char* leaf = parent->second.c_str();
        const auto failed = [&](const std::string& cause) {
            return std::unexpected("Cannot create " + quoted_name(item.name) + ": " + cause);
        };
        switch (item.kind) {
            case TreeKind::Folder:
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
        const auto fill = [&](int output) -> Result<void> {
            if (source.way == DeltaSource::Way::Patch) return patch_into(source, item.name, output);
            auto reader = delta_.archive.entry(delta_.entries.at(source.entry));
            if (!reader) return std::unexpected(zip_entry_error(reader.error()));
            if (auto written = write_zip_entry(*reader, output, quoted_name(item.name)); !written) return written;
            ++counts_.added;
            return {};
        };
        return write_new_file(NewFile{folder, leaf, fresh_path_ / item.name, false}, quoted_name(item.name), fill,
                              [&](int output) { return rules_.file(item.mode, output); }, flush_);
    }

    Result<void> patch_into(const DeltaSource& source, const std::string& name, int output) {
        auto base = installed_file(source.old_path);
        if (!base) return std::unexpected(base.error());
        auto patch = delta_.bytes_of(source.entry, PATCH_WINDOW_LIMIT);
        if (!patch) return std::unexpected("entry " + quoted_name(source.entry) + ": " + patch.error());
        if (auto applied = apply_zstd_patch(*patch, base->get(), output); !applied) {
            return std::unexpected("Cannot patch " + quoted_name(name) + ": " + applied.error());
        }
        ++counts_.patched;
        return {};
    }

    DeltaArchive& delta_;
    ModeRules rules_;
    int installed_;
    int fresh_;
    DiskFlush* flush_;
    fs::path fresh_path_;
    std::set<std::string> removed_;
    std::map<std::string, const DeltaItem*> listed_;  // by name: parents come before children
    std::set<std::string> made_folders_;
    std::vector<std::pair<std::string, mode_t>> folder_modes_;
    DeltaCounts counts_;
};

Result<UniqueFd> open_folder(const fs::path& path) {
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(display(path) + ": " + os_error_text(errno));
    return folder;
}

Result<void> check_tree(const fs::path& built, const std::string& wanted) {
    auto items = read_tree(built);
    if (!items) return std::unexpected("the new tree cannot be listed: " + items.error());
    if (tree_digest(*items) != wanted) {
        return std::unexpected("the new tree does not have the listing the delta names");
    }
    return {};
}

}  // namespace

Result<DeltaCounts> install_archive_by_delta(const fs::path& delta_path, const fs::path& target, const fs::path& root,
                                             ArchiveFormat format, const FileSystemCalls& calls) {
    auto delta = open_delta(delta_path);
    if (!delta) return std::unexpected(delta.error());
    auto staged = stage_target(target, root, calls);
    if (!staged) return std::unexpected(staged.error());
    auto installed = open_folder(staged->resolved);
    if (!installed) return std::unexpected("the installed folder: " + installed.error());
    auto fresh = open_folder(staged->staging.path());
    if (!fresh) return std::unexpected(fresh.error());

    TreeBuilder builder(*delta, ModeRules{format, process_umask()}, installed->get(), fresh->get(), &staged->flush,
                        staged->staging.path());
    if (auto carried = builder.carry(installed->get(), fresh->get(), ""); !carried) return std::unexpected(carried.error());
    if (auto placed = builder.place_listed(); !placed) return std::unexpected(naming_target(placed.error(), *staged));
    if (auto moded = builder.set_folder_modes(); !moded) return std::unexpected(moded.error());
    if (auto checked = check_tree(staged->staging.path(), delta->description.tree); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto committed = commit_staged(*staged); !committed) return std::unexpected(committed.error());
    return builder.counts();
}

Result<DeltaCounts> install_file_by_delta(const fs::path& delta_path, const fs::path& destination,
                                          const fs::path& root, const fs::path& work, const FileSystemCalls& calls) {
    auto delta = open_delta(delta_path);
    if (!delta) return std::unexpected(delta.error());
    const std::string name = destination.filename().native();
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

    remove_tree(work);
    std::error_code error;
    fs::create_directories(work, error);
    if (error) return std::unexpected("Cannot create " + display(work) + ": " + os_error_text(error));
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(&work, [](const fs::path* folder) {
        remove_tree(*folder);
    });
    auto fresh = open_folder(work);
    if (!fresh) return std::unexpected(fresh.error());
    TreeBuilder builder(*delta, ModeRules{std::nullopt, process_umask()}, installed->get(), fresh->get());
    if (auto placed = builder.place_listed(); !placed) return std::unexpected(placed.error());
    if (auto checked = check_tree(work, delta->description.tree); !checked) return std::unexpected(checked.error());
    if (auto moved = install_file(work / name, destination, root, calls); !moved) return std::unexpected(moved.error());
    return builder.counts();
}

}  // namespace vdk
