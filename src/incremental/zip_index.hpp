#pragma once
// The index a vendor publishes beside a ZIP component: every entry's name,
// size, content digest and mode, in central-directory order. It lets an
// update take unchanged files from the installed folder and fetch only the
// entries that changed; on that path the index, signed through the release
// manifest, decides names, kinds and modes, not the archive's own directory.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdk {

namespace zip {
struct EntryInfo;
}

struct ZipIndexEntry {
    std::string name;             // as the launcher's reader decodes it; ends with "/" for a folder
    std::uint64_t size = 0;       // uncompressed bytes; 0 for a folder
    std::string sha256;           // of the uncompressed content
    std::optional<mode_t> mode;   // permission bits the entry records, none when it records none
    bool operator==(const ZipIndexEntry&) const = default;
};

struct ZipIndex {
    std::vector<ZipIndexEntry> entries;
    bool operator==(const ZipIndex&) const = default;
};

// The mode an index gives the entry `info` describes: the permission bits
// its archive records (as a full install reads them), none when it records none.
std::optional<mode_t> zip_index_mode(const zip::EntryInfo& info);

// Strict reading: {"entries": [{"name", "size", "sha256", "mode"}...]} with
// lowercase 64-digit digests, modes of at most 07777 and folders of size 0.
std::expected<ZipIndex, std::string> parse_zip_index(std::string_view text);

// The document parse_zip_index reads.
std::string zip_index_text(const ZipIndex& index);

// Reads the whole archive with the launcher's reader (every entry decoded
// and checked) and describes it. Error: the reader's text.
std::expected<ZipIndex, std::string> index_zip_archive(const std::filesystem::path& archive);

}  // namespace vdk
