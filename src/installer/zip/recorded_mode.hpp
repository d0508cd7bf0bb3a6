#pragma once
// The mode an entry records: Unix modes as they are, MS-DOS attributes as a
// plain file or folder, optionally read-only; other systems record none.
#include <sys/types.h>

#include <optional>

#include "installer/zip/zip_archive.hpp"

namespace vdk::zip {

std::optional<mode_t> recorded_mode(const EntryInfo& info);

}  // namespace vdk::zip
