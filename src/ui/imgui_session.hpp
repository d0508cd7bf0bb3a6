#pragma once
// The Dear ImGui context bound to the window: GLFW input, OpenGL3 renderer.
#include <expected>
#include <memory>
#include <string>

struct GLFWwindow;

namespace vdk {

class ImGuiSession {
public:
    // Needs the window's OpenGL context current. `scale` is pixels per point.
    static std::expected<std::unique_ptr<ImGuiSession>, std::string> start(GLFWwindow* window, float scale);
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;
    ~ImGuiSession();

    void begin_frame();
    // Draws the finished frame into the back buffer and shows it.
    void present(GLFWwindow* window);
    // Ends a frame that is not to be shown.
    void discard_frame();

private:
    ImGuiSession() = default;
    bool platform_ready_ = false;
    bool renderer_ready_ = false;
};

}  // namespace vdk
