#include "ui/content.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "config/constants.hpp"
#include "ui/centered_text.hpp"
#include "ui/logo_texture.hpp"
#include "ui/progress_bar.hpp"
#include "ui/scrolling_text.hpp"
#include "ui/spinner.hpp"
#include "ui/theme_colours.hpp"
#include "ui/transfer_text.hpp"

namespace vdk {

namespace {

constexpr float LOGO_SIZE = 64.0f;
constexpr float MIN_BAR_WIDTH = 96.0f;
constexpr float FOOTER_GAP = 12.0f;
const ImU32 ERROR_COLOUR = IM_COL32(220, 50, 50, 255);

class Column {
public:
    explicit Column(float scale)
        : scale_(scale),
          left_(ImGui::GetCursorPosX()),
          width_(ImGui::GetContentRegionAvail().x),
          bottom_(ImGui::GetContentRegionMax().y) {}

    float width() const { return width_; }
    float points(float points) const { return points * scale_; }
    void space(float points) const { ImGui::Dummy(ImVec2(0.0f, points * scale_)); }
    // Places the cursor so that an item `item_width` pixels wide is centred.
    void centre(float item_width) const {
        ImGui::SetCursorPosX(left_ + std::max(0.0f, (width_ - item_width) / 2.0f));
    }
    void text(std::string_view text, ImFont* font, ImU32 colour,
              int max_lines = std::numeric_limits<int>::max()) const {
        ImGui::SetCursorPosX(left_);
        centered_text(text, font, colour, width_, max_lines);
    }
    void scrolling(std::string_view text, ImFont* font, ImU32 colour, float height) const {
        ImGui::SetCursorPosX(left_);
        scrolling_text(text, font, colour, width_, height);
    }
    // The top of a line of `font` that sits on the column's bottom edge.
    float last_line_top(const ImFont* font) const { return bottom_ - font->FontSize; }

private:
    float scale_;
    float left_;
    float width_;
    float bottom_;
};

// The height left for a text item between the cursor and `limit` when
// `below` pixels (of items after the text, with their spacing) must fit as well.
float room_for_text(float limit, float below) {
    return limit - ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y - below;
}

bool close_key_pressed() {
    for (const ImGuiKey key : {ImGuiKey_Escape, ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) return true;
    }
    return false;
}

bool close_button(const Column& column) {
    const char* label = "Close";
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    column.centre(ImGui::CalcTextSize(label).x + padding.x * 2.0f);
    return ImGui::Button(label);
}

// The error and its "Close" button, which Escape and Return press as well.
// The error is never cut (its end is often the part worth sending on). It
// shows whole while it and the button can stand above a version line on the
// window's bottom edge; taller, it scrolls in the room left above the button,
// which keeps the usual 12 points above the version line.
bool error_view(const std::string& error, const Column& column, const ContentStyle& style, float footer_top) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float below = column.points(8.0f) + spacing + ImGui::GetFrameHeight() + spacing;
    const ImFont* font = style.fonts.body;
    const float height = static_cast<float>(wrap_lines(error, font, column.width()).size()) * font->FontSize;
    if (height <= room_for_text(footer_top, below)) {
        column.text(error, style.fonts.body, ERROR_COLOUR);
    } else {
        column.scrolling(error, style.fonts.body, ERROR_COLOUR,
                         room_for_text(footer_top, below + column.points(FOOTER_GAP) + spacing));
    }
    column.space(8.0f);
    const bool clicked = close_button(column);
    return clicked || close_key_pressed();
}

// The status line wraps as long as it is; the spinner or the bar follows it.
void status_view(const LauncherStatus& status, const Column& column, const ContentStyle& style) {
    const bool bar = status.progress >= 0.0f;
    column.text(status.message, style.fonts.body, body_text_colour());
    column.space(16.0f);
    if (!bar) {
        const float size = ImGui::GetFrameHeight();
        column.centre(size);
        spinner(size);
        return;
    }
    const float width = std::max(column.width(), MIN_BAR_WIDTH * style.scale);
    column.centre(width);
    progress_bar(status.progress, width);
    const std::string transfer = line_under_bar(status, TransferRate::Clock::now());
    if (!transfer.empty()) column.text(transfer, style.fonts.small, weak_text_colour(), 1);
}

}  // namespace

ContentAction draw_content(const LauncherStatus& status, const ContentStyle& style) {
    ContentAction action = ContentAction::none;
    const Column column(style.scale);

    column.space(20.0f);
    if (style.logo != nullptr) {
        column.centre(LOGO_SIZE * style.scale);
        style.logo->draw(LOGO_SIZE * style.scale);
    }
    column.space(12.0f);
    column.text(PRODUCT_NAME, style.fonts.title, strong_text_colour());
    column.space(24.0f);

    // The version line follows the view, 12 points under it, but never below
    // the window's bottom edge: a view that needs the room takes it from the gap.
    const float footer_top = column.last_line_top(style.fonts.small);
    if (status.error) {
        if (error_view(*status.error, column, style, footer_top)) action = ContentAction::close;
    } else {
        status_view(status, column, style);
    }
    column.space(FOOTER_GAP);
    ImGui::SetCursorPosY(std::min(footer_top, ImGui::GetCursorPosY()));
    const std::string version = "Launcher v" + std::string(LAUNCHER_VERSION);
    column.text(version, style.fonts.small, weak_text_colour());
    return action;
}

}  // namespace vdk
