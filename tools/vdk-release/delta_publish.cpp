/*
 * Compares the installed trees of an earlier and a new release of a component and writes what
 * differs as one delta file beside the new one. publish_deltas picks the usable earlier releases,
 * has install_tree lay out both sides in a throwaway folder, lets diff choose for each changed
 * file between reusing, patching and adding, and returns the manifest entries. The published
 * component must already lie in the output folder, because the new tree is installed from there.
 * An unsuitable earlier release is skipped, while a failed install, read or write ends the whole
 * call.
 */
#include "tools/vdk-release/delta_publish.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "common/archive_format.hpp"
#include "common/read_file.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"
#include "incremental/delta_description.hpp"
#include "incremental/tree_listing.hpp"
#include "installer/install.hpp"
#include "installer/staging.hpp"
#include "tools/vdk-release/release_files.hpp"
#include "tools/vdk-release/delta_archive.hpp"

namespace vdk::release {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// The result is judged by `in`, whose failbit a failed open sets. An empty file sets only the
// failbit of `bytes`, so it comes back as an empty string and not as an error.
Result<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in && !in.eof()) return std::unexpected("Cannot read " + display(file));
    return bytes.str();
}

// A folder of its own for the two installs, removed with everything in it.
class Throwaway {
public:
    static Result<Throwaway> create() {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable string, and it holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "vdk-release-delta-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("Cannot create a folder for the deltas");
        return Throwaway(pattern);
    }
    // Emptying the source's path leaves exactly one object that removes the folder. Without it,
    // the temporary in create() would delete the folder while handing it to the caller.
    Throwaway(Throwaway&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~Throwaway() {
        if (!path_.empty()) remove_tree(path_);
    }
    const fs::path& path() const { return path_; }

private:
    explicit Throwaway(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The installs record every mode as the archive gives it; the launcher
// applies each user's umask itself.
class NoUmask {
public:
    // The umask belongs to the whole process, so this object should live only as long as the
    // install that needs it. The destructor restores the old value on early returns too.
    NoUmask() : saved_(::umask(0)) {}
    ~NoUmask() { ::umask(saved_); }
    NoUmask(const NoUmask&) = delete;
    NoUmask& operator=(const NoUmask&) = delete;

private:
    mode_t saved_;
};

// A release of the component as the launcher installs it: its listing and
// where each file's bytes lie.
struct InstalledTree {
    std::vector<TreeItem> items;
    // Holds regular files only, keyed by the item's name in the listing; diff looks up the bytes
    // to compress or patch here.
    std::map<std::string, fs::path> files;
};

Result<InstalledTree> install_tree(const fs::path& file, const std::string& type, const std::string& name,
                                   const fs::path& into) {
    InstalledTree tree;
    // A component that is no archive is not installed at all: its tree is one item called `name`,
    // and its bytes are read from the file where it lies. That file must therefore stay in place
    // until diff is done.
    if (type != "archive") {
        auto items = read_file_tree(file, name);
        if (!items) return std::unexpected(items.error());
        tree.items = std::move(*items);
        // With the same mode on both sides, only a real change of the file can make two releases
        // differ.
        tree.items.front().mode = 0;  // a file component keeps the mode its download gets
        tree.files[name] = file;
        return tree;
    }
    const fs::path folder = into / "tree";
    {
        const NoUmask no_umask;
        // The launcher's own installer, so names, kinds and modes are the installed ones.
        if (auto installed = install_archive(file, folder, into); !installed) {
            return std::unexpected("Cannot install " + display(file) + ": " + installed.error());
        }
    }
    auto items = read_tree(folder);
    if (!items) return std::unexpected(items.error());
    tree.items = std::move(*items);
    for (const TreeItem& item : tree.items) {
        // Links and folders have no bytes to read, so diff must not look them up in `files`.
        if (item.kind == TreeKind::File) tree.files[item.name] = folder / item.name;
    }
    return tree;
}

std::string short_digest(const std::string& sha256) { return sha256.substr(0, 16); }

// What turns `old_tree` into `new_tree`, with the entries that carry it.
struct Delta {
    DeltaDescription description;
    std::vector<DeltaEntry> entries;
};

// Walks the new tree once and lists each item that is absent from the old tree or differs there,
// then lists the old names that are gone. File bytes come from the cheapest source: a file already
// installed, a patch against the file of the same name, or the whole content compressed.
Result<Delta> diff(const InstalledTree& old_tree, const InstalledTree& new_tree, bool file_component) {
    std::map<std::string, const TreeItem*> old_items;
    std::map<std::string, std::string> old_by_content;  // digest -> an old file holding it
    for (const TreeItem& item : old_tree.items) {
        old_items[item.name] = &item;
        // emplace keeps the first entry, so when several old files hold the same bytes, the first
        // one in the listing becomes the source for reuse.
        if (item.kind == TreeKind::File) old_by_content.emplace(item.content, item.name);
    }
    Delta delta;
    // The digest covers the complete new listing, unchanged items included, and not just what the
    // delta touches.
    delta.description.tree = tree_digest(new_tree.items);
    // Reserves the first place in the archive for the description. Its text can be made only after
    // the loops below have filled in the files and removals, so the data stays empty until then.
    delta.entries.push_back({std::string(DELTA_DESCRIPTION_NAME), {}, {}, false});
    std::string listing = tree_listing_text(new_tree.items);
    std::string packed = compress(listing);
    delta.entries.push_back({std::string(TREE_LISTING_NAME), std::move(packed), std::move(listing), true});
    std::map<std::string, bool> in_new;
    for (const TreeItem& item : new_tree.items) {
        in_new[item.name] = true;
        const auto old = old_items.find(item.name);
        const TreeItem* before = old == old_items.end() ? nullptr : old->second;
        if (before && *before == item) continue;  // taken over as installed
        DeltaItem listed{item.name, item.kind, std::nullopt, {}, std::nullopt};
        // The mode stays unset for a link, and for a file component, whose mode install_tree has
        // replaced with 0.
        if (!file_component && item.kind != TreeKind::Link) listed.mode = item.mode;
        if (item.kind == TreeKind::Link) listed.target = item.content;
        if (item.kind == TreeKind::File) {
            // The item differs, yet its bytes do not: a file that went from mode 0644 to 0755 is
            // listed with its new mode and reuses itself, so no content travels. This case comes
            // before the search by digest so that the file's own name wins over another file with
            // equal bytes.
            const bool same_content = before && before->kind == TreeKind::File && before->content == item.content;
            const auto elsewhere = old_by_content.find(item.content);
            if (same_content) {
                listed.from = DeltaSource{DeltaSource::Way::Reuse, item.name, {}};
            } else if (elsewhere != old_by_content.end()) {
                // A moved or copied file lands here: if "lib/a.jar" becomes "lib/b.jar" with the
                // same digest, the item "lib/b.jar" names "lib/a.jar" as its source.
                listed.from = DeltaSource{DeltaSource::Way::Reuse, elsewhere->second, {}};
            } else {
                auto content = read_whole(new_tree.files.at(item.name));
                if (!content) return std::unexpected(content.error());
                std::string added = compress(*content);
                // Two entries, the description and the listing, are already there, so the first
                // payload gets number 2, the next one 3. Each payload adds exactly one entry,
                // which keeps the names unique whether they begin with "patch/" or "add/".
                const std::string number = std::to_string(delta.entries.size());
                if (before && before->kind == TreeKind::File) {
                    auto base = read_whole(old_tree.files.at(item.name));
                    if (!base) return std::unexpected(base.error());
                    std::string patch = make_patch(*base, *content);
                    // A patch has to beat the whole file compressed; on a tie the file is added,
                    // which needs no old file to decode.
                    if (patch.size() < added.size()) {
                        listed.from = DeltaSource{DeltaSource::Way::Patch, item.name, "patch/" + number};
                        delta.entries.push_back({"patch/" + number, std::move(patch), {}, false});
                        // The patch is already Zstandard data and is stored as it is, so its
                        // content must equal its data for the archive's CRC-32 and size to be
                        // right.
                        delta.entries.back().content = delta.entries.back().data;
                    }
                }
                // Reached with no source for a file without an old file of that name, and for one
                // whose patch was not smaller.
                if (!listed.from) {
                    listed.from = DeltaSource{DeltaSource::Way::Add, {}, "add/" + number};
                    delta.entries.push_back({"add/" + number, std::move(added), std::move(*content), true});
                }
            }
        }
        delta.description.files.push_back(std::move(listed));
    }
    for (const TreeItem& item : old_tree.items) {
        // A name that stays but changes its kind, such as a file that becomes a link, is not
        // listed as removed; it is among the changed items instead.
        if (!in_new.contains(item.name)) delta.description.remove.push_back(item.name);
    }
    // Files and removals are complete now, so the entry reserved at the front can get its text.
    delta.entries.front().data = delta_description_text(delta.description);
    delta.entries.front().content = delta.entries.front().data;
    return delta;
}

// The pointer leads into `previous` and is valid only as long as that release is. Null means that
// the release has nothing for this platform or no component of this id.
const ComponentManifest* earlier_release_of(const PreviousRelease& previous, const std::string& id) {
    const auto platform = previous.manifest.platforms.find(std::string(PLATFORM_KEY));
    if (platform == previous.manifest.platforms.end()) return nullptr;
    for (const ComponentManifest& component : platform->second.components) {
        if (component.id == id) return &component;
    }
    return nullptr;
}

}  // namespace

Result<PreviousRelease> load_previous_release(const fs::path& folder) {
    const fs::path file = folder / "version.json";
    auto text = read_whole(file);
    if (!text) return std::unexpected(text.error());
    auto manifest = parse_version_manifest(*text);
    if (!manifest) return std::unexpected(display(file) + ": " + manifest.error());
    return PreviousRelease{folder, std::move(*manifest)};
}

Result<ordered_json> publish_deltas(const ComponentArgument& component, const PublishedComponent& published,
                                    const std::vector<PreviousRelease>& previous, const fs::path& out,
                                    std::vector<std::string>& notes) {
    ordered_json deltas = ordered_json::array();
    if (is_absolute_url(published.url)) return deltas;  // no place beside it to put one
    const bool archive = component.type == "archive";
    // Both trees of a file component get the new destination's file name, so a changed destination
    // does not show up as one file removed and another added.
    const std::string name = fs::path(component.destination).filename().native();
    for (const PreviousRelease& release : previous) {
        const ComponentManifest* old = earlier_release_of(release, component.id);
        // Same kind, the archive format included: a delta rebuilds one tree in
        // the shape the other had.
        if (old == nullptr || old->sha256 == published.sha256) continue;
        if (old->kind != component_kind(component.type, published.url)) continue;
        if (is_absolute_url(old->url)) continue;
        bool listed = false;
        // Two earlier releases may hold the same file of a component, for example a runtime that
        // did not change between them. One delta serves both, since "from" is the file's digest
        // and not a release version.
        for (const auto& earlier : deltas) listed = listed || earlier["from"] == old->sha256;
        if (listed) continue;
        const fs::path old_file = release.folder / old->url;
        auto old_digest = sha256_of_file(old_file);
        // The delta is listed under the digest from the old manifest, so it must be made from
        // exactly those bytes. A missing or changed file costs only this delta, with a note, and
        // not the publication.
        if (!old_digest || *old_digest != old->sha256) {
            notes.push_back("no delta of " + component.id + " from " + display(release.folder) + ": " +
                            display(old_file) + " is not the file its version.json names");
            continue;
        }
        // Created anew for each earlier release and removed at the end of the round, on `continue`
        // and error returns as well, so the trees of several releases never lie on disk together.
        auto work = Throwaway::create();
        if (!work) return std::unexpected(work.error());
        fs::create_directories(work->path() / "old");
        fs::create_directories(work->path() / "new");
        auto old_tree = install_tree(old_file, component.type, name, work->path() / "old");
        if (!old_tree) return std::unexpected(old_tree.error());
        auto new_tree = install_tree(out / published.url, component.type, name, work->path() / "new");
        if (!new_tree) return std::unexpected(new_tree.error());
        // delta.json is JSON, which holds text only.
        const auto not_text = [](const TreeItem& item) {
            return !is_valid_utf8(item.name) || (item.kind == TreeKind::Link && !is_valid_utf8(item.content));
        };
        if (std::ranges::any_of(old_tree->items, not_text) || std::ranges::any_of(new_tree->items, not_text)) {
            notes.push_back("no delta of " + component.id + " from " + display(release.folder) +
                            ": a name is not UTF-8");
            continue;
        }
        auto delta = diff(*old_tree, *new_tree, !archive);
        if (!delta) return std::unexpected(delta.error());

        // The delta's name adds the old digest's first 16 digits to the component's url, so deltas
        // from different earlier files lie side by side.
        const std::string url = published.url + ".from-" + short_digest(old->sha256) + ".delta";
        if (auto written = write_delta_zip(out / url, delta->entries); !written) {
            return std::unexpected("Cannot write " + display(out / url) + ": " + written.error());
        }
        const auto size = fs::file_size(out / url);
        const std::string what = "delta of " + component.id + " from " + old->version + " (" + url + "): " +
                                 std::to_string(size) + " bytes for a component of " + std::to_string(published.size);
        // The size is known only once the archive is written, so one that is too large is removed
        // again. For a component of 1000 bytes, a delta of 499 is kept and one of 500 is dropped.
        if (size * 2 >= published.size) {
            fs::remove(out / url);
            notes.push_back(what + ", not published: not under half the component");
            continue;
        }
        auto digest = sha256_of_file(out / url);
        if (!digest) return std::unexpected("Cannot read " + display(out / url) + ": " + digest.error());
        notes.push_back(what);
        deltas.push_back({{"from", old->sha256},
                          {"url", url},
                          {"sha256", *digest},
                          {"size", size},
                          {"tree", delta->description.tree}});
    }
    return deltas;
}

}  // namespace vdk::release
