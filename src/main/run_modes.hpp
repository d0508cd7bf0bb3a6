#pragma once
// How the launcher presents itself: a window, or nothing when none can open.
#include <expected>
#include <string>

#include "status/status.hpp"

namespace vdk {

// Starts the detached thread that owns the flow's runtime. Throws Fatal when
// the thread cannot start.
void start_flow_thread(const SharedStatus& status);

// Runs the window until it closes; its error text when it cannot.
std::expected<void, std::string> run_ui(const SharedStatus& status);

// Polls every 200 ms until the run is done or failed; a failure is printed.
void run_headless(const SharedStatus& status);

}  // namespace vdk
