#pragma once
// Text that is never cut: wrapped and centred like any other text, and when
// it is taller than the room it has, scrolled within that room.
#include <string_view>

struct ImFont;

namespace vdk {

// Draws `text` as the next item, each line centred within the column of
// `width` pixels that starts at the current cursor, taking at most `height`
// pixels. Text taller than that is shown in a region of that height with a
// scrollbar, which the mouse wheel over it and the arrow and page keys move.
// Other keys are left to the caller.
void scrolling_text(std::string_view text, ImFont* font, unsigned int colour, float width, float height);

}  // namespace vdk
