#include "ui/spinner.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui.h>

#include "ui/theme_colours.hpp"

namespace vdk {

void spinner(float size) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const float thickness = std::max(1.0f, size / 8.0f);
    const float radius = size / 2.0f - thickness;
    const ImVec2 centre(origin.x + size / 2.0f, origin.y + size / 2.0f);
    const float time = static_cast<float>(ImGui::GetTime());
    const float start = time * 2.0f * std::numbers::pi_v<float>;
    const float sweep = std::numbers::pi_v<float> * (1.0f + 0.5f * std::sin(time * 2.0f));

    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->PathArcTo(centre, radius, start, start + sweep, 24);
    draw_list->PathStroke(body_text_colour(), 0, thickness);
}

}  // namespace vdk
