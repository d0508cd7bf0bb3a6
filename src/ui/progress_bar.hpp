#pragma once
// The download progress bar: fill, percentage label and, while unfinished, a
// pulse and a moving highlight so a slow download still looks alive.
#include <string>

namespace vdk {

// The fraction shown: `progress` capped at 1 (writers do not cap it).
float shown_fraction(float progress);

// The whole percent, rounded down, then "%": 0.999 reads "99%", 1.5 "100%".
std::string progress_label(float progress);

// Draws the bar as the next item, `width` pixels wide and one widget high.
void progress_bar(float progress, float width);

}  // namespace vdk
