/*
 * Turns an xwd dump into rows of RGB pixels and answers questions about regions of them. parse_xwd
 * reads the big-endian header, finds the pixel data behind the colour table and reduces each pixel
 * to 8-bit channels through the header's masks. The queries then scan a box clipped to the image,
 * so an area may reach past the edges, and save_png writes the same pixels out.
 */
#include "ui/screenshot.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <tuple>
#include <stdexcept>

#include <stb_image_write.h>

namespace vdk::test {

namespace {

constexpr std::size_t XWD_HEADER_FIELDS = 25;
constexpr std::size_t XWD_COLOUR_SIZE = 12;

// Header fields are big-endian whatever the machine. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended over the higher bits.
std::uint32_t big_endian_u32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    // An empty mask would mean a shift by 32, which is undefined, and a division by zero.
    if (mask == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> std::countr_zero(mask);
    const std::uint32_t max = mask >> std::countr_zero(mask);
    // Stretches a channel of any width to 0..255: with mask 0xF800 the maximum is 31, so 31 gives
    // 255 and 16 gives 131.
    return static_cast<std::uint8_t>(value * 255 / max);
}

}  // namespace

Screenshot parse_xwd(const std::string& dump) {
    if (dump.size() < XWD_HEADER_FIELDS * 4) throw std::runtime_error("xwd dump too short");
    std::uint32_t field[XWD_HEADER_FIELDS];
    for (std::size_t i = 0; i < XWD_HEADER_FIELDS; ++i) field[i] = big_endian_u32(dump, i * 4);
    const std::uint32_t header_size = field[0], format = field[2], width = field[4], height = field[5],
                        byte_order = field[7], bits_per_pixel = field[11], bytes_per_line = field[12],
                        red_mask = field[14], green_mask = field[15], blue_mask = field[16],
                        colours = field[19];
    constexpr std::uint32_t Z_PIXMAP = 2;
    if (format != Z_PIXMAP || bits_per_pixel % 8 != 0 || bits_per_pixel == 0 || bits_per_pixel > 32) {
        throw std::runtime_error("unsupported xwd pixel format");
    }
    const std::size_t pixel_size = bits_per_pixel / 8;
    // The header size comes from the dump itself, as it can exceed the 25 fixed fields. The colour
    // table lies between header and pixels.
    const std::size_t data = header_size + std::size_t{colours} * XWD_COLOUR_SIZE;
    if (dump.size() < data + std::size_t{bytes_per_line} * height) throw std::runtime_error("xwd dump cut short");

    Screenshot shot{static_cast<int>(width), static_cast<int>(height), {}};
    shot.pixels.reserve(std::size_t{width} * height);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Rows are stepped by bytes_per_line, not width * pixel_size, because they may be
            // padded.
            const std::size_t at = data + y * bytes_per_line + x * pixel_size;
            std::uint32_t pixel = 0;
            for (std::size_t i = 0; i < pixel_size; ++i) {
                const std::uint32_t byte = static_cast<unsigned char>(dump[at + i]);
                // The header's byte order applies to pixel data only. Bytes 10 20 30 (hex) make
                // 0x302010 when it is 0, otherwise 0x102030.
                pixel |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (pixel_size - 1 - i));
            }
            shot.pixels.push_back({channel(pixel, red_mask), channel(pixel, green_mask), channel(pixel, blue_mask)});
        }
    }
    return shot;
}

std::optional<Box> Screenshot::bounds_of(const std::function<bool(Rgb)>& matches, const Box& area) const {
    std::optional<Box> found;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, height); ++y) {
        for (int x = std::max(area.left, 0); x < std::min(area.right, width); ++x) {
            if (!matches(at(x, y))) continue;
            if (!found) {
                // Right and bottom are exclusive, so a lone match at (5, 7) gives {5, 7, 6, 8},
                // one pixel wide and high.
                found = Box{x, y, x + 1, y + 1};
            } else {
                found->left = std::min(found->left, x);
                found->right = std::max(found->right, x + 1);
                found->top = std::min(found->top, y);
                found->bottom = std::max(found->bottom, y + 1);
            }
        }
    }
    return found;
}

int Screenshot::count(const std::function<bool(Rgb)>& matches, const Box& area) const {
    int n = 0;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, height); ++y) {
        for (int x = std::max(area.left, 0); x < std::min(area.right, width); ++x) n += matches(at(x, y)) ? 1 : 0;
    }
    return n;
}

std::optional<Rgb> Screenshot::most_common(const std::function<bool(Rgb)>& among, const Box& area) const {
    // Keyed by tuple because Rgb has no ordering for a map to use.
    std::map<std::tuple<int, int, int>, int> seen;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, height); ++y) {
        for (int x = std::max(area.left, 0); x < std::min(area.right, width); ++x) {
            const Rgb pixel = at(x, y);
            if (among(pixel)) ++seen[{pixel.r, pixel.g, pixel.b}];
        }
    }
    if (seen.empty()) return std::nullopt;
    // max_element returns the first of equal maxima, so a tie goes to the colour with the lowest
    // red, then green, then blue.
    const auto top = std::ranges::max_element(seen, {}, [](const auto& entry) { return entry.second; });
    const auto [r, g, b] = top->first;
    return Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// Compares only the part both images share: a difference in size adds nothing to the count.
int Screenshot::differences(const Screenshot& other, const Box& area) const {
    int n = 0;
    for (int y = std::max(area.top, 0); y < std::min({area.bottom, height, other.height}); ++y) {
        for (int x = std::max(area.left, 0); x < std::min({area.right, width, other.width}); ++x) {
            n += at(x, y) == other.at(x, y) ? 0 : 1;
        }
    }
    return n;
}

void save_png(const Screenshot& shot, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // The row stride of width * 3 relies on Rgb being exactly three bytes. stb reports failure by
    // returning 0.
    if (stbi_write_png(path.c_str(), shot.width, shot.height, 3, shot.pixels.data(), shot.width * 3) == 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace vdk::test
