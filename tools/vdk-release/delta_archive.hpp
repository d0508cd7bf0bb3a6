#pragma once
// The pieces of a delta file as vdk-release makes them: Zstandard patches
// made with the old file as prefix (long mode, level 19), new files
// compressed at level 19, and the ZIP that carries them behind delta.json.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vdk::release {

// A patch that turns `base` into `target`; decoding it needs `base` as prefix.
std::string make_patch(const std::string& base, const std::string& target);

// `content` as one Zstandard frame.
std::string compress(const std::string& content);

struct DeltaEntry {
    std::string name;
    std::string data;        // as stored in the archive
    std::string content;     // decoded, for the CRC-32 and size; equal to data when stored
    bool compressed = false;  // method 93 (Zstandard), else stored
};

// Writes the entries, in order, as a ZIP. Error: the OS cause, or an archive
// too large for the plain ZIP records.
std::expected<void, std::string> write_delta_zip(const std::filesystem::path& file,
                                                 const std::vector<DeltaEntry>& entries);

}  // namespace vdk::release
