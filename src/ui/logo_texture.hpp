#pragma once
// The logo as an OpenGL texture, uploaded once on the first frame.
#include <imgui.h>

#include "ui/logo_image.hpp"

namespace vdk {

class LogoTexture {
public:
    // Needs the window's OpenGL context current. `image` has premultiplied alpha.
    explicit LogoTexture(const RgbaImage& image);
    LogoTexture(LogoTexture&& other) noexcept;
    LogoTexture& operator=(LogoTexture&&) = delete;
    ~LogoTexture();

    // Draws the texture as the next item, `size` pixels square, blended as
    // premultiplied alpha so its soft edges do not darken.
    void draw(float size) const;

private:
    unsigned int id_ = 0;
};

}  // namespace vdk
