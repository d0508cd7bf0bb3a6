#include "ui/toolkit_fonts.hpp"

#include <imgui.h>

namespace vdk::test {

ToolkitFonts::ToolkitFonts() : context_(ImGui::CreateContext()), fonts_(load_fonts(1.0f)) {
    // Glyph advances are known once the atlas is built; no texture is uploaded.
    ImGui::GetIO().Fonts->Build();
}

ToolkitFonts::~ToolkitFonts() { ImGui::DestroyContext(context_); }

}  // namespace vdk::test
