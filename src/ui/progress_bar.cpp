#include "ui/progress_bar.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace vdk {

float shown_fraction(float progress) {
    // NaN would make every comparison below false and the cast undefined.
    if (std::isnan(progress)) return 0.0f;
    return std::clamp(progress, 0.0f, 1.0f);
}

std::string progress_label(float progress) {
    // Float arithmetic on purpose: 0.29f * 100 must read 29, not 28.
    const float percent = shown_fraction(progress) * 100.0f;
    return std::to_string(static_cast<int>(percent)) + "%";
}

void progress_bar(float progress, float width) {
    const float fraction = shown_fraction(progress);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float height = ImGui::GetFrameHeight();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + height);
    ImGui::Dummy(ImVec2(width, height));

    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);

    const bool animated = fraction < 1.0f;
    const float time = static_cast<float>(ImGui::GetTime());
    const float fill_right = min.x + width * fraction;
    if (fraction > 0.0f) {
        ImVec4 fill = style.Colors[ImGuiCol_PlotHistogram];
        if (animated) {
            const float pulse = 0.85f + 0.15f * std::sin(time * 4.0f);
            fill = ImVec4(fill.x * pulse, fill.y * pulse, fill.z * pulse, fill.w);
        }
        draw_list->AddRectFilled(min, ImVec2(fill_right, max.y), ImGui::GetColorU32(fill),
                                 style.FrameRounding);
        if (animated) {
            // A soft band that sweeps across the filled part once a second.
            const float band = std::min(height, fill_right - min.x);
            const float travel = fill_right - min.x + band;
            const float left = min.x - band + std::fmod(time, 1.0f) * travel;
            const ImVec2 band_min(std::max(left, min.x), min.y);
            const ImVec2 band_max(std::min(left + band, fill_right), max.y);
            if (band_max.x > band_min.x) {
                draw_list->AddRectFilled(band_min, band_max, IM_COL32(255, 255, 255, 60));
            }
        }
    }

    const std::string label = progress_label(progress);
    const ImVec2 label_size = ImGui::CalcTextSize(label.c_str());
    draw_list->AddText(ImVec2(std::floor(min.x + (width - label_size.x) / 2.0f),
                              std::floor(min.y + (height - label_size.y) / 2.0f)),
                       ImGui::GetColorU32(ImGuiCol_Text), label.c_str());
}

}  // namespace vdk
