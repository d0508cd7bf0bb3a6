#include "ui/glfw_window.hpp"

#include <utility>

#include <GLFW/glfw3.h>

#include "config/constants.hpp"
#include "ui/window_buttons.hpp"

namespace vdk {

namespace {

constexpr int WINDOW_WIDTH = 400;
constexpr int WINDOW_HEIGHT = 300;

}  // namespace

std::string toolkit_error() {
    const char* description = nullptr;
    glfwGetError(&description);
    return std::string("UI error: ") +
           (description != nullptr ? description : "the window system failed without a reason");
}

std::expected<GlfwSession, std::string> GlfwSession::start() {
    if (glfwInit() != GLFW_TRUE) return std::unexpected(toolkit_error());
    return GlfwSession();
}

GlfwSession::~GlfwSession() {
    if (active_) glfwTerminate();
}

void GlfwWindowDeleter::operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }

std::expected<GlfwWindow, std::string> open_launcher_window(const GlfwSession&, const RgbaImage& icon) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // Hidden until its first frame is drawn (see run_window): shown at once,
    // it would stand black, or show what lay beneath, while the toolkit starts.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    const std::string title(PRODUCT_NAME);
    // The desktop entry names this class, so the dock groups the window under it.
    const std::string window_class(PRODUCT_FILE_NAME);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, window_class.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, window_class.c_str());

    GlfwWindow window(glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, title.c_str(), nullptr, nullptr));
    if (!window) return std::unexpected(toolkit_error());

    // A window system without window icons (Wayland) only notes an error;
    // the window works all the same, so the icon is not checked.
    GLFWimage image{icon.width, icon.height, const_cast<unsigned char*>(icon.pixels.data())};
    glfwSetWindowIcon(window.get(), 1, &image);
    offer_only_close(window.get());

    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);
    return window;
}

}  // namespace vdk
