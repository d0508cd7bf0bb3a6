/*
 * Copies this process's environment into owned strings, filtered and extended, then lays a
 * null-terminated pointer array over them.
 */
#include "common/child_process.hpp"

#include <algorithm>

extern char** environ;

namespace vdk {

namespace {

// Without an equals sign, find gives npos and the whole entry is the name.
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added,
                                           const std::vector<std::string_view>& removed) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = variable_name(*entry);
        bool replaced = std::ranges::find(removed, name) != removed.end();
        for (const auto& [added_name, value] : added) replaced = replaced || name == added_name;
        // With A=1 inherited and A=2 added, the old entry is skipped here and A=2 appended below.
        if (!replaced) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> environment_pointers(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    // Changing entries afterwards can move the bytes and leave these pointers dangling.
    for (auto& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace vdk
