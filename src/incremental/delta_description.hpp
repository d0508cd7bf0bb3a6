#pragma once
// The first entry of a delta file, "delta.json": what the new tree holds that
// the old one does not (changed, added, moved and re-moded entries, each with
// where its content comes from), what goes, and the digest of the new tree's
// listing, which the entry "tree.list" holds. An entry unchanged at the same path is not listed and is taken
// over as installed.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "incremental/tree_listing.hpp"

namespace vdk {

inline constexpr std::string_view DELTA_DESCRIPTION_NAME = "delta.json";
// The entry holding the new tree's listing, whose digest is "tree".
inline constexpr std::string_view TREE_LISTING_NAME = "tree.list";

// Where a file's content comes from.
struct DeltaSource {
    enum class Way { Reuse, Patch, Add };
    Way way = Way::Add;
    std::string old_path;  // Reuse: the old file; Patch: its base
    std::string entry;     // Patch, Add: the delta file's entry holding it
    bool operator==(const DeltaSource&) const = default;
};

struct DeltaItem {
    std::string name;  // in the new tree
    TreeKind kind = TreeKind::File;
    std::optional<mode_t> mode;  // recorded bits; none: what a new file or folder gets
    std::string target;          // a link's target
    std::optional<DeltaSource> from;  // files only
    bool operator==(const DeltaItem&) const = default;
};

struct DeltaDescription {
    std::string tree;                 // SHA-256 of the new tree's listing
    std::vector<std::string> remove;  // old entries the new tree lacks
    std::vector<DeltaItem> files;
    bool operator==(const DeltaDescription&) const = default;
};

// Strict reading: every record's keys once with their types, digests of 64
// lowercase hex digits, names that are plain relative paths each listed at
// most once, a source for files alone and a target for links alone.
std::expected<DeltaDescription, std::string> parse_delta_description(std::string_view text);

// The document parse_delta_description reads.
std::string delta_description_text(const DeltaDescription& description);

}  // namespace vdk
