#include "installer/archive_notes.hpp"

namespace vdk {

void ArchiveNotes::skip(std::string name, std::string why) {
    ++skipped_count;
    if (skipped.size() < NAMED_SKIPS) skipped.push_back({std::move(name), std::move(why)});
}

void ArchiveNotes::add(const ArchiveNotes& other) {
    for (const SkippedEntry& entry : other.skipped) {
        if (skipped.size() < NAMED_SKIPS) skipped.push_back(entry);
    }
    skipped_count += other.skipped_count;
    links_as_files += other.links_as_files;
    backslash_names += other.backslash_names;
    if (other.uncounted) uncounted = other.uncounted;
}

std::vector<std::string> omission_lines(const ArchiveNotes& notes) {
    std::vector<std::string> lines;
    for (const SkippedEntry& entry : notes.skipped) {
        lines.push_back("entry \"" + entry.name + "\" skipped: " + entry.why);
    }
    // With 25 skips, 20 have lines of their own and this one reads "5 more entries skipped (25 in
    // all)".
    if (notes.skipped_count > notes.skipped.size()) {
        lines.push_back(std::to_string(notes.skipped_count - notes.skipped.size()) + " more entries skipped (" +
                        std::to_string(notes.skipped_count) + " in all)");
    }
    if (notes.uncounted) {
        lines.push_back("the end record counts " + std::to_string(notes.uncounted->counted) +
                        " entries but the central directory holds " + std::to_string(notes.uncounted->held) +
                        ": only the first " + std::to_string(notes.uncounted->counted) + " are read");
    }
    return lines;
}

}  // namespace vdk
