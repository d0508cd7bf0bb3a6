#pragma once
// Reading a folder through its descriptor: its entries and its links'
// targets, never following a link, so a walk stays below where it started.
#include <dirent.h>

#include <expected>
#include <memory>
#include <string>

namespace vdk {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using FolderListing = std::unique_ptr<DIR, DirCloser>;

// The entries of the open folder `folder` (its own descriptor stays open and
// unmoved). Error: the OS cause text.
std::expected<FolderListing, std::string> list_folder(int folder);

// What the symbolic link `name` in `folder` points to, however long.
// Error: the OS cause text.
std::expected<std::string, std::string> link_target(int folder, const std::string& name);

}  // namespace vdk
