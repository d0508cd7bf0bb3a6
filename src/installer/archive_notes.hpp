#pragma once
// What unpacking an archive changed or left out, handed back as a value: the
// installer logs nothing itself, so its caller tells the log (the launcher)
// or the vendor (the release tool), and an incomplete component never goes
// unnoticed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdk {

struct SkippedEntry {
    std::string name;  // as the archive names it, valid UTF-8
    std::string why;   // "its name has a \"..\" component"
    bool operator==(const SkippedEntry&) const = default;
};

// A ZIP whose end record counts fewer entries than its central directory
// holds: only the counted ones are read.
struct UncountedEntries {
    std::uint64_t counted = 0;
    std::uint64_t held = 0;
    bool operator==(const UncountedEntries&) const = default;
};

struct ArchiveNotes {
    // Only the first skipped entries are named; the rest are counted, so an
    // archive of a million FIFOs costs no memory.
    static constexpr std::size_t NAMED_SKIPS = 20;

    std::vector<SkippedEntry> skipped;  // the first NAMED_SKIPS
    std::size_t skipped_count = 0;
    std::size_t links_as_files = 0;   // ZIP symbolic links written as plain files holding the link text
    std::size_t backslash_names = 0;  // ZIP names split into folders at their backslashes
    std::optional<UncountedEntries> uncounted;

    void skip(std::string name, std::string why);
    // Takes in what another part of the same archive's unpacking noted.
    void add(const ArchiveNotes& other);
    bool operator==(const ArchiveNotes&) const = default;
};

// One line for each named skipped entry, one for the rest, and one for a ZIP
// read by a count short of its directory; nothing when nothing was left out.
std::vector<std::string> omission_lines(const ArchiveNotes& notes);

}  // namespace vdk
