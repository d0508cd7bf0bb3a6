#pragma once
// Starts the installed application with the VDK_ variables that tell it
// where its parts are, and lets it go.
#include <expected>
#include <string>

namespace vdk {

// Errors: "Application not found: <path>" or "Failed to launch <path>: <cause>".
std::expected<void, std::string> launch_application();

}  // namespace vdk
