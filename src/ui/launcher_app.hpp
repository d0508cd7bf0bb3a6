#pragma once
// What the window shows, frame by frame: one status copy per frame, the logo
// uploaded on the first one.
#include <optional>

#include "status/status.hpp"
#include "ui/fonts.hpp"
#include "ui/logo_image.hpp"
#include "ui/logo_texture.hpp"

namespace vdk {

struct FrameOutcome {
    bool close = false;      // the window is to close; nothing was drawn when `done`
    bool animating = false;  // the spinner or an unfinished bar is visible
};

class LauncherApp {
public:
    LauncherApp(SharedStatus status, RgbaImage logo_image, Fonts fonts, float scale);

    // Called inside an ImGui frame with the window's OpenGL context current.
    FrameOutcome update();

private:
    std::optional<LogoTexture> logo;
    std::optional<RgbaImage> logo_image;
    SharedStatus status;
    Fonts fonts;
    float scale;
};

}  // namespace vdk
