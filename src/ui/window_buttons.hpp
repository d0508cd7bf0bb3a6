#pragma once
// The title bar offers only "close": the launcher window is neither minimised
// nor maximised.
struct GLFWwindow;

namespace vdk {

// Asks the window manager to drop the minimise and maximise buttons. Call it
// before the window is shown; window systems without such hints ignore it.
void offer_only_close(GLFWwindow* window);

}  // namespace vdk
