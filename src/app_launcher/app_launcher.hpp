#pragma once
// Starts the installed application with the VDK_ variables that tell it
// where its parts are, and lets it go.
#include <sys/types.h>

#include <expected>
#include <string>

namespace vdk {

// The started process's id, for the log. Errors: "Application not found:
// <path>" or "Failed to launch <path>: <cause>".
std::expected<pid_t, std::string> launch_application();

}  // namespace vdk
