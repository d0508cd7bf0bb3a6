#pragma once
// Screenshots as plain RGB pixels, read from xwd's dump format, and the
// pixel questions the window tests ask of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vdk::test {

struct Rgb {  // three bytes, so a row of them is what PNG writers take
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

static_assert(sizeof(Rgb) == 3);

struct Box {
    int left = 0;  // inclusive
    int top = 0;
    int right = 0;  // exclusive
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    double centre_x() const { return (left + right) / 2.0; }
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // The smallest box around every pixel of `area` that matches.
    std::optional<Box> bounds_of(const std::function<bool(Rgb)>& matches, const Box& area) const;
    int count(const std::function<bool(Rgb)>& matches, const Box& area) const;
    // The colour that most pixels of `area` matching `among` have.
    std::optional<Rgb> most_common(const std::function<bool(Rgb)>& among, const Box& area) const;
    // How many pixels of `area` differ from the same pixels of `other`.
    int differences(const Screenshot& other, const Box& area) const;
    Box whole() const { return {0, 0, width, height}; }
};

// Parses an X window dump (xwd's output) of a TrueColor window.
Screenshot parse_xwd(const std::string& dump);

void save_png(const Screenshot& shot, const std::filesystem::path& path);

}  // namespace vdk::test
