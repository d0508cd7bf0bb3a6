#include "ui/progress_bar.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui/theme_colours.hpp"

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

namespace {

// A soft band that sweeps across the whole bar once a second, over the fill
// and the empty track alike, so a download still waiting for its first byte
// looks alive as well.
void sweeping_band(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float time) {
    const float height = max.y - min.y;
    const float band = std::min(height, max.x - min.x);
    const float travel = max.x - min.x + band;
    const float left = min.x - band + std::fmod(time, 1.0f) * travel;
    const ImVec2 band_min(std::max(left, min.x), min.y);
    const ImVec2 band_max(std::min(left + band, max.x), max.y);
    if (band_max.x > band_min.x) draw_list->AddRectFilled(band_min, band_max, IM_COL32(255, 255, 255, 60));
}

// The label in two colours split at the fill's edge, each readable on the
// colour beneath it.
void split_label(ImDrawList* draw_list, const std::string& label, ImVec2 min, ImVec2 max, float fill_right) {
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    const ImVec2 at(std::floor(min.x + (max.x - min.x - size.x) / 2.0f),
                    std::floor(min.y + (max.y - min.y - size.y) / 2.0f));
    draw_list->PushClipRect(min, ImVec2(fill_right, max.y), true);
    draw_list->AddText(at, text_on_fill_colour(), label.c_str());
    draw_list->PopClipRect();
    draw_list->PushClipRect(ImVec2(fill_right, min.y), max, true);
    draw_list->AddText(at, body_text_colour(), label.c_str());
    draw_list->PopClipRect();
}

}  // namespace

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
    }
    if (animated) sweeping_band(draw_list, min, max, time);
    split_label(draw_list, progress_label(progress), min, max, fill_right);
}

}  // namespace vdk
