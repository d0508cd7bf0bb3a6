#include "ui/content.hpp"

#include <algorithm>
#include <cmath>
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

// How many lines of `font` that room holds. At least one, so the text is
// never dropped altogether.
int lines_that_fit(const ImFont* font, float limit, float below) {
    return std::max(1, static_cast<int>(std::floor(room_for_text(limit, below) / font->FontSize)));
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
// The error is never cut (its end is often the part worth sending on): too
// long for its room, it scrolls there, and the button stays in view below it.
bool error_view(const std::string& error, const Column& column, const ContentStyle& style, float limit) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float below = column.points(8.0f) + spacing + ImGui::GetFrameHeight() + spacing;
    column.scrolling(error, style.fonts.body, ERROR_COLOUR, room_for_text(limit, below));
    column.space(8.0f);
    const bool clicked = close_button(column);
    return clicked || close_key_pressed();
}

void status_view(const LauncherStatus& status, const Column& column, const ContentStyle& style, float limit) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const bool bar = status.progress >= 0.0f;
    const std::string transfer = bar && status.transfer ? transfer_line(*status.transfer) : std::string();
    float below = column.points(16.0f) + spacing + ImGui::GetFrameHeight() + spacing;
    if (!transfer.empty()) below += style.fonts.small->FontSize + spacing;
    column.text(status.message, style.fonts.body, body_text_colour(),
                lines_that_fit(style.fonts.body, limit, below));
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

    // The version line stands on the panel's bottom edge in every view, so a
    // long error or status line never moves it; what lies between keeps
    // 12 points above it: a status line is cut to fit, an error scrolls.
    const float footer_top = column.last_line_top(style.fonts.small);
    const float limit = footer_top - column.points(FOOTER_GAP) - ImGui::GetStyle().ItemSpacing.y;
    if (status.error) {
        if (error_view(*status.error, column, style, limit)) action = ContentAction::close;
    } else {
        status_view(status, column, style, limit);
    }
    ImGui::SetCursorPosY(std::max(footer_top, ImGui::GetCursorPosY()));
    const std::string version = "Launcher v" + std::string(LAUNCHER_VERSION);
    column.text(version, style.fonts.small, weak_text_colour());
    return action;
}

}  // namespace vdk
