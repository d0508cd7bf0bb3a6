#include "ui/theme_colours.hpp"

#include <imgui.h>

namespace vdk {

unsigned int body_text_colour() { return ImGui::GetColorU32(ImGuiCol_Text); }

unsigned int strong_text_colour() { return ImGui::GetColorU32(ImGuiCol_CheckMark); }

unsigned int weak_text_colour() { return ImGui::GetColorU32(ImGuiCol_TextDisabled); }

unsigned int text_on_fill_colour() {
    ImVec4 panel = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    panel.w = 1.0f;
    return ImGui::GetColorU32(panel);
}

}  // namespace vdk
