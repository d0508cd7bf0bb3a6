#include "ui/fonts.hpp"

#include <span>

#include <imgui.h>

#include "embedded/font_bold.hpp"
#include "embedded/font_regular.hpp"

namespace vdk {

namespace {

// Latin with its extensions, Greek, Cyrillic, general punctuation (typographic
// quotes, ellipsis) and the replacement character that stands in for bytes a
// path had that were not UTF-8.
constexpr ImWchar GLYPH_RANGES[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20AC, 0x20AC, 0xFFFD, 0xFFFD, 0,
};

ImFont* add_font(std::span<const unsigned char> ttf, float pixels) {
    ImFontConfig config;
    // The bytes live in the program's read-only data, not on the heap.
    config.FontDataOwnedByAtlas = false;
    // Glyphs land on whole pixels and are sampled 1:1, so no filtering blurs them.
    config.PixelSnapH = true;
    config.OversampleH = 1;
    config.OversampleV = 1;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(ttf.data()),
                                                      static_cast<int>(ttf.size()), pixels, &config,
                                                      GLYPH_RANGES);
}

}  // namespace

Fonts load_fonts(float scale) {
    Fonts fonts;
    fonts.body = add_font(embedded::font_regular(), BODY_TEXT_SIZE * scale);
    fonts.title = add_font(embedded::font_bold(), TITLE_TEXT_SIZE * scale);
    fonts.small = add_font(embedded::font_regular(), SMALL_TEXT_SIZE * scale);
    ImGui::GetIO().FontDefault = fonts.body;
    return fonts;
}

}  // namespace vdk
