#pragma once
#include <span>

#include "embedded/logo_png.hpp"

namespace vdk {

// The product logo: a 256x256 RGBA PNG, the window icon and the desktop icon.
inline std::span<const unsigned char> logo_png() { return embedded::logo_png(); }

}  // namespace vdk
