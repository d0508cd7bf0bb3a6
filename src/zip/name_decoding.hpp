#pragma once
// Entry names are stored as raw bytes; these turn them into UTF-8 text.
#include <string>
#include <string_view>

namespace vdk::zip {

// `utf8_flagged`: the entry's general-purpose bit 11 says the name is UTF-8.
// An unflagged name is taken as UTF-8 when it is valid UTF-8 with at least one
// non-ASCII byte, and otherwise read as code page 437, the historical default
// of the format. Invalid UTF-8 in a flagged name becomes U+FFFD rather than
// passing through.
std::string decode_entry_name(std::string_view raw, bool utf8_flagged);

std::string cp437_to_utf8(std::string_view raw);

}  // namespace vdk::zip
