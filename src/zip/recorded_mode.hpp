#pragma once
// The mode an entry records: Unix modes as they are, MS-DOS attributes as a
// plain file or folder, optionally read-only; other systems record none.
#include <sys/types.h>

#include <optional>

#include "zip/zip_archive.hpp"

namespace vdk::zip {

std::optional<mode_t> recorded_mode(const EntryInfo& info);

// Whether the entry is a folder: its name ends with "/" or a backslash, or it
// holds no data and records a folder (the MS-DOS folder attribute, a Unix
// folder mode), as some tools write folders without the trailing slash.
bool is_folder_entry(const EntryInfo& info);

}  // namespace vdk::zip
