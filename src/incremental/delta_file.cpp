/*
 * Opens a delta and refuses it unless its parts agree, before anything is built from it.
 * open_delta_file indexes the ZIP's entries by name, reads delta.json, then the listing, and last
 * compares the two. The order matters: the index is needed to read an entry, and check_whole needs
 * both description and listing. The lookups with at() in DeltaFile, and in code that uses an
 * opened one, count on these checks having passed.
 */
#include "incremental/delta_file.hpp"

#include <array>

#include "common/sha256.hpp"
#include "installer/entry_name.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// delta.json lists only what changed; anything larger is no delta of ours.
constexpr std::size_t DESCRIPTION_LIMIT = 16u << 20;
// A line of some 100 bytes for each entry of the new tree.
constexpr std::size_t LISTING_LIMIT = 256u << 20;

// The whole entry as text, refused once it passes `limit` bytes, whatever
// its header declares. Errors name the entry.
Result<std::string> read_text(DeltaFile& delta, const std::string& name, std::size_t limit) {
    auto reader = delta.reader(name);
    if (!reader) return std::unexpected(reader.error());
    std::string text;
    std::array<unsigned char, 1 << 16> buffer;
    for (;;) {
        auto got = reader->read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return text;
        // The text never exceeds the limit, so the subtraction cannot wrap. A text of exactly
        // `limit` bytes passes; one byte more makes this 1 > 0 and ends the reading before it is
        // appended.
        if (*got > limit - text.size()) {
            return std::unexpected(name + ": more than " + std::to_string(limit >> 20) + " MiB");
        }
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

Result<void> read_listing(DeltaFile& delta, const std::string& release_tree) {
    if (delta.description.tree != release_tree) {
        return std::unexpected(std::string("the delta builds another tree than the release's"));
    }
    const std::string name(TREE_LISTING_NAME);
    if (!delta.entries.contains(name)) return std::unexpected(std::string("the delta lacks its tree.list"));
    auto text = read_text(delta, name, LISTING_LIMIT);
    if (!text) return std::unexpected(text.error());
    // Hashed before it is parsed, so the parser sees only the listing that release_tree stands
    // for.
    if (sha256_of_text(*text) != release_tree) {
        return std::unexpected(std::string("tree.list is not the listing delta.json names"));
    }
    auto items = parse_tree_listing(*text);
    if (!items) return std::unexpected("tree.list is not valid: " + items.error());
    // The key is copied before the item is moved: the map's pair builds its first member first.
    for (TreeItem& item : *items) delta.listing.emplace(item.name, std::move(item));
    return {};
}

Result<void> check_whole(const DeltaFile& delta) {
    for (const DeltaItem& item : delta.description.files) {
        const auto listed = delta.listing.find(item.name);
        if (listed == delta.listing.end() || listed->second.kind != item.kind) {
            return std::unexpected("tree.list does not list " + quoted_name(item.name) + " as delta.json does");
        }
        // A reused file has no entry in the delta, so only patched and added files are looked up.
        if (item.from && item.from->way != DeltaSource::Way::Reuse && !delta.entries.contains(item.from->entry)) {
            return std::unexpected("the delta lacks entry " + quoted_name(item.from->entry));
        }
    }
    return {};
}

}  // namespace

Result<zip::EntryReader> DeltaFile::reader(const std::string& name) { return archive.entry(entries.at(name)); }

std::uint64_t DeltaFile::added_bytes() const {
    std::uint64_t total = 0;
    for (const DeltaItem& item : description.files) {
        // Counts the size in the new tree, not in the delta: a small patch that yields a 10 MiB
        // file adds 10 MiB.
        if (item.kind == TreeKind::File) total += listing.at(item.name).size;
    }
    return total;
}

Result<DeltaFile> open_delta_file(const fs::path& path, const std::string& release_tree) {
    auto archive = zip::Archive::open(path);
    if (!archive) return std::unexpected("the delta is not a readable ZIP: " + archive.error());
    DeltaFile delta{std::move(*archive), {}, {}, {}};
    for (std::size_t i = 0; i < delta.archive.entry_count(); ++i) {
        if (!delta.entries.emplace(delta.archive.info(i).name, i).second) {
            return std::unexpected("the delta holds entry " + quoted_name(delta.archive.info(i).name) + " twice");
        }
    }
    // The count comes first, since an empty archive has no first entry to ask for.
    if (delta.archive.entry_count() == 0 || delta.archive.info(0).name != DELTA_DESCRIPTION_NAME) {
        return std::unexpected("the delta does not start with delta.json");
    }
    auto text = read_text(delta, std::string(DELTA_DESCRIPTION_NAME), DESCRIPTION_LIMIT);
    if (!text) return std::unexpected(text.error());
    auto description = parse_delta_description(*text);
    if (!description) return std::unexpected("delta.json is not valid: " + description.error());
    delta.description = std::move(*description);
    if (auto listed = read_listing(delta, release_tree); !listed) return std::unexpected(listed.error());
    if (auto whole = check_whole(delta); !whole) return std::unexpected(whole.error());
    return delta;
}

}  // namespace vdk
