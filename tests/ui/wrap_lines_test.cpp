/*
 * Runs wrap_lines over a table of texts and column widths with the toolkit's body font. For each
 * case the test checks the line count, measures each line, and joins the lines again to compare
 * them with the input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <ostream>
#include <string>

#include <imgui.h>

#include "support/param_name.hpp"
#include "ui/centered_text.hpp"
#include "ui/toolkit_fonts.hpp"

namespace vdk {
namespace {

struct WrapCase {
    const char* name;
    std::string text;
    float width;
    std::size_t lines;
    friend void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }
};

// Both sides of the final comparison pass through here, because a break may swallow the blank or
// newline it replaces. Any other lost, added or reordered character still shows.
std::string without_blanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

class WrapLines : public ::testing::TestWithParam<WrapCase> {
protected:
    test::ToolkitFonts toolkit;
};

// Read back, the lines hold the whole text and nothing else, each within the width.
TEST_P(WrapLines, KeepEveryCharacterWithinTheWidth) {
    const WrapCase& c = GetParam();
    const ImFont* font = toolkit.fonts().body;
    const auto lines = wrap_lines(c.text, font, c.width);
    EXPECT_EQ(lines.size(), c.lines);
    std::string read_back;
    for (const std::string_view line : lines) {
        // FLT_MAX and 0.0f switch off ImGui's own limit and wrapping, so x is the full width of
        // the line.
        EXPECT_LE(font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, line.data(), line.data() + line.size()).x,
                  c.width)
            << line;
        EXPECT_FALSE(line.starts_with(' ') || line.ends_with(' ')) << '"' << line << '"';
        read_back += without_blanks(std::string(line));
    }
    EXPECT_EQ(read_back, without_blanks(c.text));
}

// There is no blank to break at, so the word itself has to be split to fit 150 pixels.
const std::string DIGEST = "9b1e4d07c2a85f36e0d7b4a19c6f2e8d05a3b7c91e4f6d2a8c07b5e3f1d9a462";

INSTANTIATE_TEST_SUITE_P(
    Texts, WrapLines,
    ::testing::Values(WrapCase{"FitsOnOneLine", "Failed to download App: Not Found", 384.0f, 1},
                      WrapCase{"NewlinesStartLines", "first\n\nthird", 384.0f, 3},
                      WrapCase{"BreaksAtBlanks", "SHA256 mismatch for jre-linux-x64.tar.gz: expected a digest", 120.0f,
                               4},
                      WrapCase{"BreaksAWordWiderThanTheColumn", DIGEST, 150.0f, 4}),
    vdk::test::by_name);

}  // namespace
}  // namespace vdk
