/*
 * Builds one frame of the launcher's full-window panel from a single status snapshot, then reports
 * whether to close and whether the picture is still moving. The logo becomes a texture on the
 * first drawn frame, and its pixels are then released. The texture is deleted with this object, so
 * the OpenGL context must still be current at that point.
 */
#include "ui/launcher_app.hpp"

#include <imgui.h>

#include "ui/content.hpp"
#include "ui/progress_bar.hpp"

namespace vdk {

LauncherApp::LauncherApp(SharedStatus status, RgbaImage logo_image, Fonts fonts, float scale)
    : logo_image(std::move(logo_image)), status(std::move(status)), fonts(fonts), scale(scale) {}

FrameOutcome LauncherApp::update() {
    const LauncherStatus now = status->snapshot();
    // A finished run closes at once, even over an error it also carries.
    if (now.done) return {.close = true, .animating = false};

    if (!logo && logo_image) {
        // Uploaded as it is, so the pixels must already be premultiplied.
        logo.emplace(*logo_image);
        logo_image.reset();
    }

    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    const ContentAction action =
        draw_content(now, ContentStyle{.fonts = fonts, .logo = logo ? &*logo : nullptr, .scale = scale});
    ImGui::End();
    ImGui::PopStyleVar(2);

    // Progress of 1.5 is shown as 1 and counts as finished; a negative value means the spinner,
    // which keeps moving.
    const bool animating = !now.error && (now.progress < 0.0f || shown_fraction(now.progress) < 1.0f);
    return {.close = action == ContentAction::close, .animating = animating};
}

}  // namespace vdk
