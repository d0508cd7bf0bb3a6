#pragma once
// The listing that names a component's tree: one line per entry, sorted by
// name bytes, "<kind> <mode> <size> <content> <name>\n", where the mode is
// four octal digits (0000 for a link, and for a file component's one file,
// whose mode its download gives), the size a file's bytes (0 for the rest),
// and the content the SHA-256 of a file's bytes, a link's target, or the
// SHA-256 of nothing for a folder. Names and targets have '%', spaces and
// control bytes written as %XX, so no two trees share a listing. The manifest
// binds a delta's listing by its digest, so one comparison checks the whole
// result of an update, modes and files taken over from the old release
// included.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdk {

enum class TreeKind { File, Folder, Link };

std::string_view tree_kind_name(TreeKind kind);

// A name a tree can hold as it is: relative, no empty, "." or ".." parts, no NUL.
bool is_plain_path(std::string_view name);
std::optional<TreeKind> tree_kind_named(std::string_view name);

struct TreeItem {
    std::string name;     // relative, "/" between parts
    TreeKind kind = TreeKind::File;
    std::string content;  // digest, or the link's target
    mode_t mode = 0;      // permission bits; 0 for a link
    std::uint64_t size = 0;  // a file's bytes; 0 for the rest
    bool operator==(const TreeItem&) const = default;
};

// Every entry below `folder`, links not followed, sorted by name bytes.
// Error: the entry that is neither file, folder nor link, or the OS cause.
std::expected<std::vector<TreeItem>, std::string> read_tree(const std::filesystem::path& folder);

// A single-file component as a tree of one file named `name`.
std::expected<std::vector<TreeItem>, std::string> read_file_tree(const std::filesystem::path& file,
                                                                 const std::string& name);

std::string tree_listing_text(const std::vector<TreeItem>& items);
std::string tree_digest(const std::vector<TreeItem>& items);

// Reads what tree_listing_text writes, strictly: known kinds, digests of 64
// lowercase hex digits, names that are plain relative paths, sorted and each
// listed once. Error: the first line that is not so.
std::expected<std::vector<TreeItem>, std::string> parse_tree_listing(std::string_view text);

}  // namespace vdk
