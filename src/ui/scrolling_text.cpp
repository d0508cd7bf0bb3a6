#include "ui/scrolling_text.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui/centered_text.hpp"

namespace vdk {

namespace {

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); }

// Moves the current window's scroll by a line per arrow key and by a page
// less one line (kept for context) per page key; held keys repeat.
void scroll_by_keys(float line, float page) {
    float step = 0.0f;
    if (key_pressed(ImGuiKey_UpArrow)) step -= line;
    if (key_pressed(ImGuiKey_DownArrow)) step += line;
    if (key_pressed(ImGuiKey_PageUp)) step -= page;
    if (key_pressed(ImGuiKey_PageDown)) step += page;
    // The toolkit keeps the target within the content.
    if (step != 0.0f) ImGui::SetScrollY(ImGui::GetScrollY() + step);
}

}  // namespace

void scrolling_text(std::string_view text, ImFont* font, unsigned int colour, float width, float height) {
    const float line = font->FontSize;
    if (static_cast<float>(wrap_lines(text, font, width).size()) * line <= height) {
        centered_text(text, font, colour, width);
        return;
    }
    // Whole pixels, so that every scroll step moves the glyphs by whole pixels too.
    const float region_height = std::max(line, std::floor(height));
    // The scrollbar takes the column's right edge; as much is left free on the
    // left, so the lines stay centred under the rest of the column.
    const float bar = ImGui::GetStyle().ScrollbarSize;
    // The region is named after its text: another text starts at its top.
    ImGui::BeginChild(ImGui::GetID(text.data(), text.data() + text.size()), ImVec2(width, region_height), false,
                      ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_NoNav);
    scroll_by_keys(line, std::max(line, region_height - line));
    ImGui::SetCursorPosX(bar);
    centered_text(text, font, colour, std::max(line, width - 2.0f * bar));
    ImGui::EndChild();
}

}  // namespace vdk
