/*
 * Turns PNG bytes into tightly packed RGBA pixels and can scale their colours by alpha for
 * blending.
 */
#include "ui/logo_image.hpp"

#include <climits>
#include <memory>

#include <stb_image.h>

namespace vdk {

std::expected<RgbaImage, std::string> decode_png(std::span<const unsigned char> png) {
    // The decoder takes the length as an int, so a larger size would not survive the cast below.
    if (png.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected("Cannot load icon: image too large");
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4),
        &stbi_image_free);
    if (!pixels) return std::unexpected(std::string("Cannot load icon: ") + stbi_failure_reason());
    RgbaImage image{width, height, {}};
    // The cast comes first so that the whole product is computed in size_t, not int.
    image.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return image;
}

RgbaImage premultiplied(RgbaImage image) {
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        const unsigned alpha = image.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
            image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha + 127) / 255);
        }
    }
    return image;
}

}  // namespace vdk
