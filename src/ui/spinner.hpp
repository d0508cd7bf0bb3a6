#pragma once
// A busy indicator (the toolkit has none): a rotating arc whose length breathes.

namespace vdk {

// Draws the spinner as the next item, `size` pixels square, in the text colour.
void spinner(float size);

}  // namespace vdk
