#include "ui/content.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "config/constants.hpp"
#include "ui/centered_text.hpp"
#include "ui/logo_texture.hpp"
#include "ui/progress_bar.hpp"
#include "ui/spinner.hpp"

namespace vdk {

namespace {

constexpr float LOGO_SIZE = 64.0f;
constexpr float MIN_BAR_WIDTH = 96.0f;
const ImU32 ERROR_COLOUR = IM_COL32(220, 50, 50, 255);

class Column {
public:
    explicit Column(float scale)
        : scale_(scale), left_(ImGui::GetCursorPosX()), width_(ImGui::GetContentRegionAvail().x) {}

    float width() const { return width_; }
    void space(float points) const { ImGui::Dummy(ImVec2(0.0f, points * scale_)); }
    // Places the cursor so that an item `item_width` pixels wide is centred.
    void centre(float item_width) const {
        ImGui::SetCursorPosX(left_ + std::max(0.0f, (width_ - item_width) / 2.0f));
    }
    void text(std::string_view text, ImFont* font, ImU32 colour) const {
        ImGui::SetCursorPosX(left_);
        centered_text(text, font, colour, width_);
    }

private:
    float scale_;
    float left_;
    float width_;
};

bool close_button(const Column& column) {
    const char* label = "Close";
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    column.centre(ImGui::CalcTextSize(label).x + padding.x * 2.0f);
    return ImGui::Button(label);
}

void status_line(const LauncherStatus& status, const Column& column, const ContentStyle& style) {
    column.text(status.message, style.fonts.body, ImGui::GetColorU32(ImGuiCol_Text));
    column.space(16.0f);
    if (status.progress < 0.0f) {
        const float size = ImGui::GetFrameHeight();
        column.centre(size);
        spinner(size);
    } else {
        const float width = std::max(column.width(), MIN_BAR_WIDTH * style.scale);
        column.centre(width);
        progress_bar(status.progress, width);
    }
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
    column.text(PRODUCT_NAME, style.fonts.title, ImGui::GetColorU32(ImGuiCol_Text));
    column.space(24.0f);
    if (status.error) {
        column.text(*status.error, style.fonts.body, ERROR_COLOUR);
        column.space(8.0f);
        if (close_button(column)) action = ContentAction::close;
    } else {
        status_line(status, column, style);
    }
    column.space(12.0f);
    const std::string version = "Launcher v" + std::string(LAUNCHER_VERSION);
    column.text(version, style.fonts.small, ImGui::GetColorU32(ImGuiCol_TextDisabled));
    return action;
}

}  // namespace vdk
