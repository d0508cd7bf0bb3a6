#pragma once
// A delta file opened for an update: its description (delta.json), the
// listing of the tree it builds (tree.list) and its other entries by name.
// Every entry is read as a stream: what an entry's header declares is never
// allocated, and the text entries are bounded by the bytes they really hold.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "incremental/delta_description.hpp"
#include "incremental/tree_listing.hpp"
#include "zip/zip_archive.hpp"

namespace vdk {

struct DeltaFile {
    zip::Archive archive;
    DeltaDescription description;
    std::map<std::string, std::size_t> entries;
    std::map<std::string, TreeItem> listing;  // the new tree, by name

    // The entry's bytes as a stream. Error: the reader's.
    std::expected<zip::EntryReader, std::string> reader(const std::string& name);
    // The bytes the files the delta lists add to the disk at most: patched,
    // added and reused files (a reused file may be a copy).
    std::uint64_t added_bytes() const;
};

// Opens the delta, whose listing must have the digest `release_tree` (the
// one the manifest gives the release), and checks that it is whole: each
// entry it names present, each file it lists in its listing as a file.
std::expected<DeltaFile, std::string> open_delta_file(const std::filesystem::path& path,
                                                      const std::string& release_tree);

}  // namespace vdk
