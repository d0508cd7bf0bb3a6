#pragma once
// The window body, laid out afresh every frame from one copy of the status.

#include "status/status.hpp"
#include "ui/fonts.hpp"

namespace vdk {

class LogoTexture;

enum class ContentAction { none, close };

struct ContentStyle {
    Fonts fonts;
    const LogoTexture* logo = nullptr;  // absent until the first upload
    float scale = 1.0f;                 // pixels per point
};

// Logo, title, then the status line with a spinner or a progress bar, or the
// error with its "Close" button; the version last. `close` when the user
// pressed "Close".
ContentAction draw_content(const LauncherStatus& status, const ContentStyle& style);

}  // namespace vdk
