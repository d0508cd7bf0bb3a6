#pragma once
// The launcher window: logo, name, status line with spinner or progress bar,
// the error view with its "Close" button, and the version.
#include <expected>
#include <span>
#include <string>

#include "status/status.hpp"

namespace vdk {

// Blocks until the window closes. Errors start with "Cannot load icon: " or
// "UI error: ".
std::expected<void, std::string> run_window(const SharedStatus& status,
                                            std::span<const unsigned char> logo_png);

}  // namespace vdk
