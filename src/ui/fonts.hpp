#pragma once
// The window's three text sizes, rasterised from the embedded TTF at the
// display's scale so that text stays crisp (no bitmap font scaled up).
struct ImFont;

namespace vdk {

inline constexpr float SMALL_TEXT_SIZE = 10.0f;
inline constexpr float BODY_TEXT_SIZE = 14.0f;
inline constexpr float TITLE_TEXT_SIZE = 18.0f;

struct Fonts {
    ImFont* body = nullptr;   // the default size
    ImFont* title = nullptr;  // emphasised (bold)
    ImFont* small = nullptr;
};

// Adds the fonts to the current ImGui context's atlas and makes `body` the
// default. `scale` is the number of pixels per point.
Fonts load_fonts(float scale);

}  // namespace vdk
