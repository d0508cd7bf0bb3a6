#pragma once
// Text centred in a column, long lines wrapped at word boundaries.
#include <string_view>

struct ImFont;

namespace vdk {

// Draws `text` as the next item: each line of at most `width` pixels centred
// within the column that starts at the current cursor.
void centered_text(std::string_view text, ImFont* font, unsigned int colour, float width);

}  // namespace vdk
