#pragma once
// Text centred in a column, long lines wrapped at word boundaries.
#include <limits>
#include <string_view>

struct ImFont;

namespace vdk {

// Draws `text` as the next item: each line of at most `width` pixels centred
// within the column that starts at the current cursor. Text that needs more
// than `max_lines` lines is cut after the last of them with an ellipsis.
void centered_text(std::string_view text, ImFont* font, unsigned int colour, float width,
                   int max_lines = std::numeric_limits<int>::max());

}  // namespace vdk
