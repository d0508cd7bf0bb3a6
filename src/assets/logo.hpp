#pragma once
#include <span>

namespace vdk {

// The product logo: a 256x256 RGBA PNG, the window icon and the desktop icon.
std::span<const unsigned char> logo_png();

}  // namespace vdk
