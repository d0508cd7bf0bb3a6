#pragma once
// Entry names are stored as raw bytes; these turn them into UTF-8 text.
#include <string>
#include <string_view>

namespace vdk::zip {

// `utf8_flagged`: the entry's general-purpose bit 11 says the name is UTF-8.
// An unflagged name is taken as UTF-8 when it is valid UTF-8 with at least one
// non-ASCII byte, and otherwise read as code page 437, the historical default
// of the format. A flagged name that is not valid UTF-8 keeps its bytes, as
// other unzippers do, so two such names stay two files.
std::string decode_entry_name(std::string_view raw, bool utf8_flagged);

std::string cp437_to_utf8(std::string_view raw);

}  // namespace vdk::zip
