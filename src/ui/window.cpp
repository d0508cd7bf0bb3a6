#include "ui/window.hpp"

#include <GLFW/glfw3.h>

#include "ui/fonts.hpp"
#include "ui/glfw_window.hpp"
#include "ui/imgui_session.hpp"
#include "ui/launcher_app.hpp"
#include "ui/logo_image.hpp"

namespace vdk {

namespace {

// The status is read at least this often, so the flow's news shows without input.
constexpr double REPAINT_INTERVAL_SECONDS = 0.05;
// While something moves. Counted from the start of a frame, so a display with
// vertical sync (whose buffer swap already waited) is not slowed further, and
// one without it (Xvfb, some drivers) does not spin a core.
constexpr double ANIMATION_INTERVAL_SECONDS = 1.0 / 60.0;

// Sleeps until input arrives or the next frame is due.
void wait_for_next_frame(double frame_start, double interval) {
    const double left = interval - (glfwGetTime() - frame_start);
    if (left > 0.0) {
        glfwWaitEventsTimeout(left);
    } else {
        glfwPollEvents();
    }
}

float content_scale(GLFWwindow* window) {
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

}  // namespace

std::expected<void, std::string> run_window(const SharedStatus& status, std::span<const unsigned char> logo_png) {
    auto icon = decode_png(logo_png);
    if (!icon) return std::unexpected(icon.error());
    RgbaImage logo_image = premultiplied(*icon);

    auto glfw = GlfwSession::start();
    if (!glfw) return std::unexpected(glfw.error());
    auto window = open_launcher_window(*glfw, *icon);
    if (!window) return std::unexpected(window.error());
    const float scale = content_scale(window->get());
    auto imgui = ImGuiSession::start(window->get(), scale);
    if (!imgui) return std::unexpected(imgui.error());
    const Fonts fonts = load_fonts(scale);

    LauncherApp app(status, std::move(logo_image), fonts, scale);
    bool shown = false;
    while (!glfwWindowShouldClose(window->get())) {
        const double frame_start = glfwGetTime();
        (*imgui)->begin_frame();
        const FrameOutcome outcome = app.update();
        if (outcome.close) {
            (*imgui)->discard_frame();
            break;
        }
        (*imgui)->present(window->get());
        if (!shown) {
            // The first frame is ready: the window appears with it, and the
            // next frame follows at once in case the window system dropped
            // what was drawn while the window was hidden.
            glfwShowWindow(window->get());
            shown = true;
            continue;
        }
        wait_for_next_frame(frame_start, outcome.animating ? ANIMATION_INTERVAL_SECONDS : REPAINT_INTERVAL_SECONDS);
    }
    return {};
}

}  // namespace vdk
