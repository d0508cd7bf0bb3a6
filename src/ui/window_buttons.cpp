#include "ui/window_buttons.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vdk {

namespace {

// The Motif window manager hints, which every X11 window manager still reads
// for the functions and buttons a window offers.
struct MotifHints {
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long input_mode;
    unsigned long status;
};
constexpr unsigned long HINT_FUNCTIONS = 1UL << 0;
constexpr unsigned long HINT_DECORATIONS = 1UL << 1;
constexpr unsigned long FUNCTION_MOVE = 1UL << 2;
constexpr unsigned long FUNCTION_CLOSE = 1UL << 5;
constexpr unsigned long DECORATION_BORDER = 1UL << 1;
constexpr unsigned long DECORATION_TITLE = 1UL << 3;
constexpr unsigned long DECORATION_MENU = 1UL << 4;

}  // namespace

void offer_only_close(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const Window x11_window = glfwGetX11Window(window);
    if (display == nullptr || x11_window == None) return;
    const MotifHints hints{HINT_FUNCTIONS | HINT_DECORATIONS, FUNCTION_MOVE | FUNCTION_CLOSE,
                           DECORATION_BORDER | DECORATION_TITLE | DECORATION_MENU, 0, 0};
    const Atom property = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // Format 32 properties are passed as longs, five of them here.
    XChangeProperty(display, x11_window, property, property, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hints), sizeof hints / sizeof(long));
}

}  // namespace vdk
