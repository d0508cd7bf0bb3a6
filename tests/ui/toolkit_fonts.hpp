#pragma once
// The window's fonts at scale 1 in a toolkit context of their own, for
// measuring text without a window.
#include "ui/fonts.hpp"

struct ImGuiContext;

namespace vdk::test {

class ToolkitFonts {
public:
    ToolkitFonts();
    ~ToolkitFonts();
    ToolkitFonts(const ToolkitFonts&) = delete;
    ToolkitFonts& operator=(const ToolkitFonts&) = delete;

    const Fonts& fonts() const { return fonts_; }

private:
    ImGuiContext* context_;
    Fonts fonts_;
};

}  // namespace vdk::test
