/*
 * Ties one Dear ImGui context to a GLFW window and brackets each frame drawn in it. A frame opened
 * by begin_frame must end in either present or discard_frame. Two ready flags record how far start
 * got, so the destructor undoes just that much.
 */
#include "ui/imgui_session.hpp"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <GLFW/glfw3.h>

namespace vdk {

std::expected<std::unique_ptr<ImGuiSession>, std::string> ImGuiSession::start(GLFWwindow* window, float scale) {
    std::unique_ptr<ImGuiSession> session(new ImGuiSession());
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the window is remembered between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::GetStyle().ScaleAllSizes(scale);

    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
        // Returning drops the session, and its destructor still destroys the context created
        // above.
        return std::unexpected("UI error: Cannot attach the toolkit to the window");
    }
    session->platform_ready_ = true;
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
        return std::unexpected("UI error: Cannot load the OpenGL functions");
    }
    session->renderer_ready_ = true;
    return session;
}

ImGuiSession::~ImGuiSession() {
    // Backends shut down in reverse order of setup, while the context they are attached to still
    // exists.
    if (renderer_ready_) ImGui_ImplOpenGL3_Shutdown();
    if (platform_ready_) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
}

void ImGuiSession::begin_frame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void ImGuiSession::present(GLFWwindow* window) {
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    // The viewport is in framebuffer pixels, which can differ from window units on scaled
    // displays.
    glViewport(0, 0, width, height);
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

void ImGuiSession::discard_frame() { ImGui::EndFrame(); }

}  // namespace vdk
