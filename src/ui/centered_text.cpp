/*
 * Wraps text to a column width and draws the lines centred in the current ImGui window.
 * wrap_lines() splits at newlines and hands each paragraph to the word wrap; centered_text() then
 * limits the number of lines, marks a cut with an ellipsis, draws and reserves the space.
 * Wrapping, measuring and drawing all use the font's own size, so the widths computed here are
 * those seen on screen.
 */
#include "ui/centered_text.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "common/utf8.hpp"

namespace vdk {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Lines of one paragraph (no newline inside) that fit `width`.
void wrap_paragraph(const ImFont* font, const char* begin, const char* end, float width,
                    std::vector<std::string_view>& lines) {
    // An empty paragraph still yields a line, so "a\n\nb" gives three lines and an empty text
    // gives one.
    if (begin == end) {
        lines.emplace_back(begin, end);
        return;
    }
    while (begin < end) {
        const char* cut = font->CalcWordWrapPositionA(1.0f, begin, end, width);
        // A single glyph wider than the column still takes a line of its own.
        if (cut <= begin) {
            // Takes at least one byte plus its continuation bytes, so the loop moves on at any
            // width.
            cut = begin + 1;
            while (cut < end && is_utf8_continuation(*cut)) ++cut;
        }
        const char* line_end = cut;
        while (line_end > begin && is_blank(line_end[-1])) --line_end;
        lines.emplace_back(begin, line_end);
        begin = cut;
        while (begin < end && is_blank(*begin)) ++begin;
    }
}

float width_of(const ImFont* font, const char* begin, const char* end) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, begin, end).x;
}

// The line shortened until it fits with an ellipsis after it.
std::string with_ellipsis(const ImFont* font, std::string line, float width) {
    static constexpr std::string_view ELLIPSIS = "\u2026";
    auto fits = [&] {
        const std::string candidate = line + std::string(ELLIPSIS);
        return width_of(font, candidate.data(), candidate.data() + candidate.size()) <= width;
    };
    while (!line.empty() && !fits()) {
        line.pop_back();
        while (!line.empty() && is_utf8_continuation(line.back())) line.pop_back();
    }
    while (!line.empty() && is_blank(line.back())) line.pop_back();
    return line + std::string(ELLIPSIS);
}

}  // namespace

// The lines are views into the text, which must outlive them.
std::vector<std::string_view> wrap_lines(std::string_view text, const ImFont* font, float width) {
    std::vector<std::string_view> lines;
    const char* paragraph = text.data();
    const char* const end = text.data() + text.size();
    for (;;) {
        const char* newline = std::find(paragraph, end, '\n');
        wrap_paragraph(font, paragraph, newline, width, lines);
        if (newline == end) break;
        paragraph = newline + 1;
    }
    return lines;
}

void centered_text(std::string_view text, ImFont* font, unsigned int colour, float width, int max_lines) {
    std::vector<std::string_view> lines = wrap_lines(text, font, width);

    // Declared outside the block because the last view points into it until drawing is done.
    std::string cut_line;
    // A limit below 1 means no limit.
    if (max_lines >= 1 && lines.size() > static_cast<std::size_t>(max_lines)) {
        lines.resize(static_cast<std::size_t>(max_lines));
        cut_line = with_ellipsis(font, std::string(lines.back()), width);
        lines.back() = cut_line;
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float line_height = font->FontSize;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    float y = std::floor(origin.y);
    for (const std::string_view line : lines) {
        const float line_width = width_of(font, line.data(), line.data() + line.size());
        // Whole pixels keep the glyphs as sharp as they were rasterised.
        const float x = std::floor(origin.x + std::max(0.0f, (width - line_width) / 2.0f));
        draw_list->AddText(font, font->FontSize, ImVec2(x, y), colour, line.data(), line.data() + line.size());
        y += line_height;
    }
    // AddText leaves the layout cursor alone, so this claims the space: three lines of height 20
    // reserve 60.
    ImGui::Dummy(ImVec2(width, line_height * static_cast<float>(lines.size())));
}

}  // namespace vdk
