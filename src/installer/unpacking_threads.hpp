#pragma once
// How many threads an archive's entries are written on.
#include <cstddef>

namespace vdk {

// As many as the process may run on, at most four: more buy little, since
// the disk and the folders' locks are shared.
std::size_t unpacking_threads();

}  // namespace vdk
