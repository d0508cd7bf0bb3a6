#pragma once
// What ISA-L's inflate found wrong, in words, for the ZIP reader's entries
// and the tar.gz reader's gzip stream alike.
#include <string>

namespace vdk::zip {

// The text for a status isal_inflate returned (one of its negative codes).
std::string inflate_error_text(int status);

}  // namespace vdk::zip
