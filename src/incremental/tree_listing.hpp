#pragma once
// The listing that names a component's installed tree: one line per entry,
// sorted by name bytes, "<kind> <content> <name>\n", where the content is the
// SHA-256 of a file's bytes, a link's target, or the SHA-256 of nothing for a
// folder. A delta binds the listing's digest, so one comparison checks the
// whole result of an update, files taken over from the old release included.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdk {

enum class TreeKind { File, Folder, Link };

std::string_view tree_kind_name(TreeKind kind);
std::optional<TreeKind> tree_kind_named(std::string_view name);

struct TreeItem {
    std::string name;     // relative, "/" between parts
    TreeKind kind = TreeKind::File;
    std::string content;  // digest, or the link's target
    mode_t mode = 0;      // permission bits as installed; 0 for a link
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

}  // namespace vdk
