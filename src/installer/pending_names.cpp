/*
 * Keeps two sets of folded names, the pending files and the folders above them, so a clash shows
 * in a few lookups along one path.
 */
#include "installer/pending_names.hpp"

#include <cctype>

namespace vdk {

namespace fs = std::filesystem;

std::string folded_name(const fs::path& name) {
    std::string key = name.native();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

void PendingNames::add_file(const fs::path& name) {
    files_.insert(folded_name(name));
    for (fs::path folder = name.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        // A known folder had its parents added with it: after a/b/x, adding a/b/y stops at a/b.
        if (!folders_.insert(folded_name(folder)).second) return;
    }
}

bool PendingNames::above_is_a_file(const fs::path& name) const {
    // Ends at a relative name's empty parent; "/" is its own parent.
    for (fs::path folder = name.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (files_.contains(folded_name(folder))) return true;
    }
    return false;
}

bool PendingNames::file_may_join(const fs::path& name) const {
    // With a/b pending, a and a/b/c are refused while A/B passes.
    return !folders_.contains(folded_name(name)) && !above_is_a_file(name);
}

bool PendingNames::other_may_join(const fs::path& name) const {
    return !files_.contains(folded_name(name)) && file_may_join(name);
}

void PendingNames::clear() {
    files_.clear();
    folders_.clear();
}

}  // namespace vdk
