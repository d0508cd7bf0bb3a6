/*
 * Passes on a view of the embedded PNG bytes, uncopied.
 */
#include "assets/logo.hpp"

#include "embedded/logo_png.hpp"

namespace vdk {

std::span<const unsigned char> logo_png() { return embedded::logo_png(); }

}  // namespace vdk
