#pragma once
// The native window shell: the GLFW library session and the one window with
// its OpenGL context. Failures carry GLFW's own text after "UI error: ".
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "ui/logo_image.hpp"

struct GLFWwindow;

namespace vdk {

// glfwInit for the lifetime of the object, glfwTerminate after.
class GlfwSession {
public:
    static std::expected<GlfwSession, std::string> start();
    GlfwSession(GlfwSession&& other) noexcept : active_(std::exchange(other.active_, false)) {}
    GlfwSession& operator=(GlfwSession&&) = delete;
    ~GlfwSession();

private:
    GlfwSession() : active_(true) {}
    bool active_;
};

struct GlfwWindowDeleter {
    void operator()(GLFWwindow* window) const;
};
using GlfwWindow = std::unique_ptr<GLFWwindow, GlfwWindowDeleter>;

// The launcher's fixed-size window (400x300 points at the monitor's content
// scale), its OpenGL context current on this thread.
std::expected<GlfwWindow, std::string> open_launcher_window(const GlfwSession& session,
                                                            const RgbaImage& icon);

// "UI error: " + the text of GLFW's most recent error on this thread.
std::string toolkit_error();

}  // namespace vdk
