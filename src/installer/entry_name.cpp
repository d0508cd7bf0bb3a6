/*
 * Entry names are split at slashes by one shared helper and rebuilt from the components worth
 * keeping. The ZIP cleaner drops a ".." and carries on with the rest, while the tar cleaner turns
 * the whole name down.
 */
#include "installer/entry_name.hpp"

#include "common/text.hpp"

namespace vdk {

std::string quoted_name(std::string_view name) {
    // Appended, not added up: GCC 12 warns falsely about "x" + std::string.
    std::string text = "\"";
    text += to_valid_utf8(name.substr(0, name.find('\0')));
    text += '"';
    return text;
}

namespace {

// Calls `visit` for every component between slashes, empty ones included.
template <class Visit>
void for_each_component(std::string_view name, Visit visit) {
    while (true) {
        const std::size_t slash = name.find('/');
        // Without a further slash the position is npos and substr takes the whole rest, so "a//b/"
        // visits "a", "", "b" and "".
        visit(name.substr(0, slash));
        if (slash == std::string_view::npos) return;
        name.remove_prefix(slash + 1);
    }
}

}  // namespace

std::filesystem::path clean_zip_entry_name(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    std::string slashed(name);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    std::filesystem::path relative;
    for_each_component(slashed, [&](std::string_view component) {
        // A component holds no slash here, so /= only ever appends; an absolute operand would
        // replace the path gathered so far. "..\a/./b" becomes "a/b".
        if (!component.empty() && component != "." && component != "..") relative /= component;
    });
    return relative;
}


bool has_parent_component(std::string_view name) {
    bool found = false;
    for_each_component(name, [&](std::string_view component) { found = found || component == ".."; });
    return found;
}

std::optional<std::string> clean_tar_entry_name(std::string_view name) {
    if (has_parent_component(name)) return std::nullopt;
    std::string relative;
    for_each_component(name, [&](std::string_view component) {
        if (component.empty() || component == ".") return;
        // The separator goes only between kept components: "/./a//b/" gives "a/b".
        if (!relative.empty()) relative += '/';
        relative += component;
    });
    if (relative.empty()) return std::nullopt;
    return relative;
}

}  // namespace vdk
