#pragma once
// The logo as pixels: decoded once before the window opens, then used as the
// window icon (straight alpha) and as the logo texture (premultiplied alpha).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vdk {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row-major RGBA, 8 bits per channel
};

// Errors read "Cannot load icon: " + the decoder's text.
std::expected<RgbaImage, std::string> decode_png(std::span<const unsigned char> png);

// Colour channels scaled by alpha, rounded to nearest: transparent pixels
// become transparent black, opaque pixels keep their colour.
RgbaImage premultiplied(RgbaImage image);

}  // namespace vdk
