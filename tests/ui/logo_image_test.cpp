/*
 * Checks that the PNG built into the program decodes to the expected RGBA pixels, and that scaling
 * colour by alpha gives the right bytes.
 */
#include "ui/logo_image.hpp"

#include <gtest/gtest.h>

#include "assets/logo.hpp"

namespace vdk {
namespace {

TEST(LogoImage, TheEmbeddedLogoIsA256SquareWithTransparentCorners) {
    auto logo = decode_png(logo_png());
    ASSERT_TRUE(logo.has_value()) << logo.error();
    EXPECT_EQ(logo->width, 256);
    EXPECT_EQ(logo->height, 256);
    ASSERT_EQ(logo->pixels.size(), 256u * 256u * 4u);
    EXPECT_EQ(logo->pixels[3], 0) << "top-left corner is not transparent";
    // Four bytes a pixel, row by row: row 128, column 128, then 3 bytes on to its alpha.
    EXPECT_EQ(logo->pixels[(128 * 256 + 128) * 4 + 3], 255) << "centre is not opaque";
}

TEST(LogoImage, PremultiplyingScalesColourByAlpha) {
    const RgbaImage straight{3, 1, {200, 100, 50, 0, 200, 100, 50, 255, 200, 100, 50, 128}};
    const RgbaImage result = premultiplied(straight);
    // At alpha 128, 200 becomes 200 * 128 / 255, about 100.
    const std::vector<std::uint8_t> expected{0, 0, 0, 0, 200, 100, 50, 255, 100, 50, 25, 128};
    EXPECT_EQ(result.pixels, expected);
}

}  // namespace
}  // namespace vdk
