#pragma once
// Text centred in a column, long lines wrapped at word boundaries.
#include <limits>
#include <string_view>
#include <vector>

struct ImFont;

namespace vdk {

// The lines `text` takes at `width` pixels: a newline starts a line, a line
// breaks at the last blank that fits (the blanks at a break are dropped), and
// a word wider than `width` breaks between two glyphs.
std::vector<std::string_view> wrap_lines(std::string_view text, const ImFont* font, float width);

// Draws `text` as the next item: each line of at most `width` pixels centred
// within the column that starts at the current cursor. Text that needs more
// than `max_lines` lines is cut after the last of them with an ellipsis.
void centered_text(std::string_view text, ImFont* font, unsigned int colour, float width,
                   int max_lines = std::numeric_limits<int>::max());

}  // namespace vdk
