#pragma once

namespace vdk {

// Set only in the environment of a launcher started by a self-install or
// self-update hand-over, so the new image continues the log instead of
// wiping the lines that explain why it was started. The new image removes it
// at once, so it never reaches the application.
inline constexpr const char* LOG_HANDOVER_VARIABLE = "VDK_LOG_HANDOVER";

}  // namespace vdk
