#pragma once
// What an installed folder holds, entry by entry, so a test can compare a
// whole tree (content, modes, link texts) with what it expects in one step.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "support/files.hpp"

namespace vdk::test {

struct TreeEntry {
    char kind = '?';      // 'f' file, 'd' folder, 'l' symbolic link
    unsigned mode = 0;    // permission bits (with set-id and sticky bits)
    std::string content;  // file bytes or link text
    bool operator==(const TreeEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
    out << entry.kind << " " << std::oct << entry.mode << std::dec << " ";
    if (entry.content.size() > 40) return out << entry.content.size() << " bytes";
    return out << '"' << entry.content << '"';
}

using Tree = std::map<std::string, TreeEntry>;

inline Tree snapshot(const std::filesystem::path& root) {
    Tree tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(item.path().c_str(), &info);
        TreeEntry entry;
        entry.mode = info.st_mode & 07777;
        if (S_ISDIR(info.st_mode)) {
            entry.kind = 'd';
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = 'l';
            entry.mode = 0;  // link modes mean nothing on Linux
            entry.content = std::filesystem::read_symlink(item.path()).native();
        } else if (S_ISREG(info.st_mode)) {
            entry.kind = 'f';
            entry.content = read_file(item.path());
        }
        tree[item.path().lexically_relative(root).native()] = entry;
    }
    return tree;
}

inline TreeEntry file_entry(std::string content, unsigned mode) { return {'f', mode, std::move(content)}; }
inline TreeEntry folder_entry(unsigned mode) { return {'d', mode, {}}; }
inline TreeEntry link_entry(std::string target) { return {'l', 0, std::move(target)}; }

}  // namespace vdk::test
