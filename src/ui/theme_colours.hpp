#pragma once
// The text colours the window takes from the toolkit's theme (the window sets
// only the error colour itself), named by what they are for.

namespace vdk {

// Ordinary text: the status line, the spinner, the bar's label on the track.
unsigned int body_text_colour();

// Emphasised text: the title. The theme has no colour of its own for strong
// text, and its ordinary text is already pure white, so nothing brighter
// exists to emphasise with. What the theme does make stand out (a check mark,
// an active header or slider grab, the keyboard-navigation frame) it draws in
// its one accent colour; emphasised text takes that colour.
unsigned int strong_text_colour();

// Muted text: the version line, in the theme's colour for disabled text.
unsigned int weak_text_colour();

// Text over the progress bar's fill: the panel colour, opaque. The fill is a
// light gold on which white text all but vanishes; the panel colour stands out
// from it as ordinary text stands out from the panel.
unsigned int text_on_fill_colour();

}  // namespace vdk
