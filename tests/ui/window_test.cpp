#include "ui/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <thread>

#include <imgui.h>

#include "assets/logo.hpp"
#include "config/constants.hpp"
#include "support/scoped_env.hpp"
#include "ui/centered_text.hpp"
#include "ui/toolkit_fonts.hpp"
#include "ui/x11_tools.hpp"
#include "ui/xvfb_server.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

using namespace std::chrono_literals;
using test::Box;
using test::Rgb;
using test::ScopedEnv;
using test::Screenshot;

const std::string TITLE(PRODUCT_NAME);
constexpr int WIDTH = 400;
constexpr int HEIGHT = 300;
constexpr double CENTRE_X = WIDTH / 2.0;

// Bands of the layout at scale 1: panel margin 8, the fixed spaces and the
// toolkit's 4-pixel item spacing.
const Box LOGO_AREA{0, 0, WIDTH, 110};
const Box TITLE_BAND{0, 110, WIDTH, 140};
const Box STATUS_BAND{0, 160, WIDTH, 186};
const Box WIDGET_BAND{0, 196, WIDTH, 232};
const Box BELOW_TITLE{0, 150, WIDTH, HEIGHT};
// Where the download figures go, above the version line.
const Box BELOW_BAR{0, 226, WIDTH, 242};
// The version line: 12 points (and the item spacing) under the last item of
// the view, but never below the bottom margin.
const Box FOOTER_BAND{0, 230, WIDTH, HEIGHT};
constexpr int FOOTER_TOP = 282;

bool seal_blue(Rgb p) { return p.b >= 100 && p.b > p.r + 50 && p.b > p.g + 30; }
// The theme's accent blue, in which the title is emphasised, and its edges.
bool emphasised(Rgb p) { return p.b >= 100 && p.b > p.r + 50 && p.g > p.r + 20; }
// Anything drawn on the panel, which is near black.
bool drawn(Rgb p) { return std::max({p.r, p.g, p.b}) > 40; }
// The label where it lies on the fill: the panel's near black.
bool dark(Rgb p) { return std::max({p.r, p.g, p.b}) < 90; }
// The version line and the download figures, in the theme's muted grey.
bool muted(Rgb p) {
    const int low = std::min({p.r, p.g, p.b});
    const int high = std::max({p.r, p.g, p.b});
    return low > 60 && high < 140 && high - low < 12;
}
const Rgb ORDINARY_TEXT{255, 255, 255};
const Rgb EMPHASISED_TEXT{66, 150, 250};
// Light grey to white: text, the spinner, the bar's label. Antialiased edges
// and small dots are dimmer than glyph stems, hence the low threshold.
bool bright(Rgb p) {
    const int low = std::min({p.r, p.g, p.b});
    const int high = std::max({p.r, p.g, p.b});
    return low > 110 && high - low < 40;
}
bool bar_fill(Rgb p) { return p.r > 120 && p.g > 70 && p.b < 100 && p.r > p.b + 80; }
bool error_red(Rgb p) { return p == Rgb{220, 50, 50}; }
// The error text with its antialiased edges: red enough to stand out from the panel.
bool reddish(Rgb p) { return p.r > p.g + 30 && p.r > p.b + 30; }
bool button_blue(Rgb p) { return p.b >= 90 && p.b <= 140 && p.g >= 50 && p.g <= 95 && p.r <= 60; }

// Saves a state's screenshot for the docs when VDK_SCREENSHOT_DIR is set
// (tools/screenshots.sh does that).
void keep_for_docs(const Screenshot& shot, const std::string& name) {
    if (const char* dir = std::getenv("VDK_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0') {
        test::save_png(shot, std::filesystem::path(dir) / name);
    }
}

class LauncherWindow : public ::testing::Test {
protected:
    test::XvfbServer xvfb;
    ScopedEnv display{"DISPLAY", xvfb.display()};
    ScopedEnv no_wayland{"WAYLAND_DISPLAY", std::nullopt};
    SharedStatus status = make_shared_status();

    // Runs the window here, on the main thread as in the launcher, while
    // `observe` looks at it from outside. Once `observe` is over the run is
    // marked done, so a failed observation never leaves the window open.
    std::expected<void, std::string> run_observed(const std::function<void()>& observe) {
        std::atomic<bool> returned = false;
        std::thread observer([&] {
            try {
                observe();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            status->set_done();
            for (int waited = 0; !returned && waited < 200; ++waited) std::this_thread::sleep_for(50ms);
            if (!returned) {
                std::fputs("the window did not close after done\n", stderr);
                std::abort();
            }
        });
        auto result = run_window(status, logo_png());
        returned = true;
        observer.join();
        return result;
    }

    // The window's content once the first frame with the logo is on screen.
    static Screenshot first_frame(const test::WindowInfo& window) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            Screenshot shot = test::take_screenshot(window.id);
            if (shot.count(seal_blue, LOGO_AREA) > 100) return shot;
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the window never showed its logo");
    }

    static test::WindowInfo shown_window() { return test::wait_for_window(TITLE, 10s); }
};

void expect_centred(const std::optional<Box>& box, double tolerance, const char* what) {
    ASSERT_TRUE(box.has_value()) << what << " not found";
    EXPECT_NEAR(box->centre_x(), CENTRE_X, tolerance) << what;
}

TEST_F(LauncherWindow, OpensAFixedSizeWindowWithTitleAndIcon) {
    auto result = run_observed([] {
        const test::WindowInfo window = shown_window();
        EXPECT_EQ(window.width, WIDTH);
        EXPECT_EQ(window.height, HEIGHT);
        const std::string properties = test::window_properties(window.id);
        EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"VELLORA VDK Client\""), std::string::npos)
            << properties;
        // Not resizable: the window asks for one size as both its minimum and maximum.
        EXPECT_NE(properties.find("program specified minimum size: 400 by 300"), std::string::npos) << properties;
        EXPECT_NE(properties.find("program specified maximum size: 400 by 300"), std::string::npos) << properties;
        EXPECT_NE(properties.find("WM_CLASS(STRING) = \"vellora-vdk-client\", \"vellora-vdk-client\""),
                  std::string::npos)
            << properties;
        EXPECT_NE(properties.find("_NET_WM_ICON(CARDINAL) = 256, 256"), std::string::npos) << properties;
        // Move and close only, and a title bar without minimise and maximise.
        EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0"), std::string::npos)
            << properties;
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(LauncherWindow, ShowsLogoTitleStatusAndASpinnerForTheInitialStatus) {
    auto result = run_observed([] {
        const test::WindowInfo window = shown_window();
        const Screenshot shot = first_frame(window);
        keep_for_docs(shot, "spinner.png");

        const auto logo = shot.bounds_of(seal_blue, LOGO_AREA);
        expect_centred(logo, 1.5, "logo");
        EXPECT_NEAR(logo->width(), 64, 3);
        EXPECT_NEAR(logo->height(), 64, 3);
        expect_centred(shot.bounds_of(emphasised, TITLE_BAND), 3, "title");
        expect_centred(shot.bounds_of(bright, STATUS_BAND), 3, "status line");

        // The spinner: a widget-high square under the status line, no bar.
        const auto spinner = shot.bounds_of(bright, WIDGET_BAND);
        ASSERT_TRUE(spinner.has_value()) << "no spinner";
        EXPECT_GE(spinner->left, 188);
        EXPECT_LE(spinner->right, 212);
        EXPECT_LE(spinner->height(), 22);
        EXPECT_EQ(shot.count(bar_fill, BELOW_TITLE), 0);

        // It turns: a moment later the same square looks different.
        std::this_thread::sleep_for(150ms);
        EXPECT_GT(shot.differences(test::take_screenshot(window.id), WIDGET_BAND), 5);
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(LauncherWindow, TitleIsInTheEmphasisedColourTheStatusLineInTheOrdinaryOne) {
    auto result = run_observed([] {
        const Screenshot shot = first_frame(shown_window());
        // The bold title's stems carry its colour itself; the thinner status
        // line reaches pure white in a few pixels only and is a neutral grey
        // wherever it blends into the panel.
        EXPECT_EQ(shot.most_common(drawn, TITLE_BAND), EMPHASISED_TEXT);
        EXPECT_EQ(shot.count(bright, TITLE_BAND), 0) << "the title has no ordinary text";
        EXPECT_GT(shot.count([](Rgb p) { return p == ORDINARY_TEXT; }, STATUS_BAND), 0);
        const auto tinted = [](Rgb p) { return drawn(p) && std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 6; };
        EXPECT_EQ(shot.count(tinted, STATUS_BAND), 0) << "the status line is in the ordinary colour only";
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

struct BarCase {
    const char* name;
    float progress;
    std::optional<int> fill_right;  // absent: nothing filled
    bool animated;
    const char* screenshot;  // empty: not kept
    friend void PrintTo(const BarCase& c, std::ostream* out) { *out << c.name << " (" << c.progress << ")"; }
};

class LauncherWindowBar : public LauncherWindow, public ::testing::WithParamInterface<BarCase> {};

TEST_P(LauncherWindowBar, FillsTheColumnToTheCappedFractionWithAReadableLabel) {
    const BarCase bar = GetParam();
    status->set_status("Downloading Java Runtime (1/5)...");
    status->set_progress(bar.progress);
    auto result = run_observed([&] {
        const test::WindowInfo window = shown_window();
        const Screenshot shot = first_frame(window);
        if (*bar.screenshot != '\0') keep_for_docs(shot, bar.screenshot);

        // The column spans the window less the 8-pixel margins.
        const Box bar_area{8, WIDGET_BAND.top, WIDTH - 8, WIDGET_BAND.bottom};
        const auto fill = shot.bounds_of(bar_fill, WIDGET_BAND);
        if (!bar.fill_right) {
            EXPECT_FALSE(fill.has_value());
        } else {
            ASSERT_TRUE(fill.has_value()) << "no filled bar";
            EXPECT_NEAR(fill->left, 8, 1);
            EXPECT_NEAR(fill->right, *bar.fill_right, 2);
            EXPECT_NEAR(fill->height(), 20, 2);
        }
        // The label sits in the middle of the bar: light over the track, dark
        // over the fill, where light text would vanish in the gold.
        const int fill_edge = fill ? fill->right : bar_area.left;
        const Box on_fill{bar_area.left, bar_area.top, fill_edge, bar_area.bottom};
        const Box on_track{fill_edge, bar_area.top, bar_area.right, bar_area.bottom};
        const auto light_part = shot.bounds_of(bright, on_track);
        // Assigned rather than chosen by ?:, which GCC 12 wrongly takes for a
        // read of an unset optional.
        std::optional<Box> dark_part;
        if (fill) dark_part = shot.bounds_of(dark, Box{fill->left + 4, fill->top + 2, fill->right - 4, fill->bottom - 2});
        EXPECT_EQ(shot.count(bright, on_fill), 0) << "light text on the fill";
        ASSERT_TRUE(light_part || dark_part) << "no label";
        Box label = light_part ? *light_part : *dark_part;
        if (light_part && dark_part) {
            label = Box{std::min(light_part->left, dark_part->left), label.top,
                        std::max(light_part->right, dark_part->right), label.bottom};
        }
        expect_centred(label, 4, "label");
        EXPECT_GE(label.width(), 14);
        EXPECT_LE(label.width(), 40);

        EXPECT_EQ(shot.count(drawn, BELOW_BAR), 0) << "no download figures without a transfer";

        // Unfinished, it moves even at 0%; full, it stands still.
        std::this_thread::sleep_for(150ms);
        const int changed = shot.differences(test::take_screenshot(window.id), bar_area);
        if (bar.animated) {
            EXPECT_GT(changed, 20);
        } else {
            EXPECT_EQ(changed, 0);
        }
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

INSTANTIATE_TEST_SUITE_P(Fractions, LauncherWindowBar,
                         ::testing::Values(BarCase{"Half", 0.5f, 200, true, "progress-50.png"},
                                           BarCase{"Empty", 0.0f, std::nullopt, true, ""},
                                           BarCase{"Nearly", 0.95f, 373, true, ""},
                                           BarCase{"BeyondTheEnd", 1.5f, 392, false, ""}),
                         vdk::test::by_name);

TEST_F(LauncherWindow, ErrorViewShowsWrappedRedTextAndCloseClosesTheWindow) {
    status->set_progress(0.5f);
    status->set_error("Failed to download Java Runtime: Connection refused while fetching "
                      "https://updates.example.test/software/jre-linux-x64.tar.gz");
    bool closed_by_button = false;
    auto result = run_observed([&] {
        const test::WindowInfo window = shown_window();
        const Screenshot shot = first_frame(window);
        keep_for_docs(shot, "error.png");

        const auto text = shot.bounds_of(error_red, BELOW_TITLE);
        ASSERT_TRUE(text.has_value()) << "no text in RGB(220, 50, 50)";
        EXPECT_GE(text->left, 8);
        EXPECT_LE(text->right, WIDTH - 8);
        // Too long for one line: wrapped onto more, the window keeps its size.
        EXPECT_GT(text->height(), 2 * 14);
        EXPECT_EQ(shot.count(bar_fill, BELOW_TITLE), 0) << "the error view has no progress bar";

        const auto button = shot.bounds_of(button_blue, Box{0, text->bottom, WIDTH, HEIGHT});
        expect_centred(button, 2, "Close button");
        test::click(window.id, static_cast<int>(button->centre_x()), (button->top + button->bottom) / 2);
        closed_by_button = test::wait_until_gone(TITLE, 5s);
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(closed_by_button);
}

TEST_F(LauncherWindow, ShowsTheDownloadFiguresUnderTheBar) {
    status->set_status("Downloading Java Runtime (1/5)...");
    status->set_transfer(0.49f, TransferFigures{48'200'000, 98'100'000, 12'300'000.0});
    auto result = run_observed([&] {
        const Screenshot shot = first_frame(shown_window());
        keep_for_docs(shot, "downloading.png");
        const auto line = shot.bounds_of(muted, BELOW_BAR);
        expect_centred(line, 4, "download figures");
        // "48.2 MB of 98.1 MB · 12.3 MB/s · 5 s left" in the small font.
        EXPECT_GT(line->width(), 150);
        EXPECT_LE(line->height(), 12);
        ASSERT_TRUE(shot.bounds_of(bar_fill, WIDGET_BAND).has_value()) << "the bar stays";
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

// How wide `text` is in the small font at scale 1, as the window draws it.
float small_text_width(const std::string& text) {
    const test::ToolkitFonts toolkit;
    const ImFont* font = toolkit.fonts().small;
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

const std::string FLOWING_LINE = "18.9 MB of 153.8 MB \u00B7 3.5 MB/s \u00B7 39 s left";
const std::string STALLED_LINE = "18.9 MB of 153.8 MB \u00B7 0 B/s \u00B7 stalled";
const std::string RETRY_LINE = "Connection lost, retrying (2/3)...";

// The figures of a download whose last bytes came `silence` ago.
TransferFigures figures_after(std::chrono::milliseconds silence) {
    return TransferFigures{18'900'000, 153'800'000, 3'500'000.0, false, TransferRate::Clock::now() - silence};
}

struct UnderBarCase {
    const char* name;
    std::chrono::milliseconds silence;
    std::optional<std::string> notice;
    const std::string* shown;
    const char* screenshot;  // empty: not kept
    friend void PrintTo(const UnderBarCase& c, std::ostream* out) { *out << c.name; }
};

class LauncherWindowUnderBar : public LauncherWindow, public ::testing::WithParamInterface<UnderBarCase> {};

// The small line under the bar tells a download that moves from one that
// has stalled, and a retry from both; the bar stays above it.
TEST_P(LauncherWindowUnderBar, ShowsWhatTheDownloadIsDoing) {
    const UnderBarCase& c = GetParam();
    // The lines differ enough in width for a screenshot to tell them apart.
    const float flowing = small_text_width(FLOWING_LINE);
    const float stalled = small_text_width(STALLED_LINE);
    const float retry = small_text_width(RETRY_LINE);
    ASSERT_GT(std::min({std::abs(flowing - stalled), std::abs(flowing - retry), std::abs(stalled - retry)}), 10.0f);
    const float expected = small_text_width(*c.shown);
    status->set_status("Downloading Application (3/3)...");
    status->set_transfer(0.12f, figures_after(c.silence));
    if (c.notice) status->set_notice(*c.notice);
    auto result = run_observed([&] {
        const Screenshot shot = first_frame(shown_window());
        if (*c.screenshot != '\0') keep_for_docs(shot, c.screenshot);
        const auto line = shot.bounds_of(muted, BELOW_BAR);
        expect_centred(line, 4, "line under the bar");
        EXPECT_NEAR(line->width(), expected, 4) << "not the line \"" << *c.shown << "\"";
        EXPECT_LE(line->height(), 12);
        ASSERT_TRUE(shot.bounds_of(bar_fill, WIDGET_BAND).has_value()) << "the bar stays";
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, LauncherWindowUnderBar,
    ::testing::Values(UnderBarCase{"Flowing", std::chrono::milliseconds(0), std::nullopt, &FLOWING_LINE, ""},
                      UnderBarCase{"Stalled", std::chrono::seconds(8), std::nullopt, &STALLED_LINE, "stalled.png"},
                      UnderBarCase{"Retrying", std::chrono::seconds(40), RETRY_LINE, &RETRY_LINE, "retrying.png"}),
    vdk::test::by_name);

// Nothing new is reported while nothing arrives: the window itself turns a
// moving download's line into a stalled one as the silence grows.
TEST_F(LauncherWindow, ADownloadThatStopsShowsAsStalledWithoutAnotherReport) {
    const float flowing = small_text_width(FLOWING_LINE);
    const float stalled = small_text_width(STALLED_LINE);
    status->set_status("Downloading Application (3/3)...");
    status->set_transfer(0.12f, figures_after(std::chrono::milliseconds(0)));
    auto result = run_observed([&] {
        const auto window = shown_window();
        const auto first = first_frame(window).bounds_of(muted, BELOW_BAR);
        ASSERT_TRUE(first.has_value());
        EXPECT_NEAR(first->width(), flowing, 4);
        // The line reads "stalled" from 5 s on; the bound only keeps a broken
        // build from waiting for ever.
        std::optional<Box> later;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::this_thread::sleep_for(100ms);
            later = test::take_screenshot(window.id).bounds_of(muted, BELOW_BAR);
            if (later && std::abs(later->width() - stalled) <= 4) break;
        }
        ASSERT_TRUE(later.has_value());
        EXPECT_NEAR(later->width(), stalled, 4) << "never shown as stalled";
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(LauncherWindow, AppearsOnlyWithItsFirstFramePainted) {
    auto result = run_observed([] {
        // No waiting for the logo: whatever the window shows once it is mapped.
        const Screenshot shot = test::take_screenshot(shown_window().id);
        EXPECT_GT(shot.count(seal_blue, LOGO_AREA), 100) << "shown before it was painted";
        EXPECT_GT(shot.count(emphasised, TITLE_BAND), 20) << "shown before it was painted";
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

class LauncherWindowErrorKeys : public LauncherWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(LauncherWindowErrorKeys, CloseTheErrorViewAsItsButtonDoes) {
    status->set_error("Failed to install Java Runtime: No space left on device");
    bool closed = false;
    auto result = run_observed([&] {
        const test::WindowInfo window = shown_window();
        first_frame(window);
        test::press_key(window.id, GetParam());
        closed = test::wait_until_gone(TITLE, 5s);
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(closed) << GetParam() << " left the error view open";
}

INSTANTIATE_TEST_SUITE_P(Keys, LauncherWindowErrorKeys, ::testing::Values("Escape", "Return", "KP_Enter"),
                         vdk::test::by_value);

TEST_F(LauncherWindow, EscapeLeavesTheStatusViewOpen) {
    bool closed = true;
    auto result = run_observed([&] {
        const test::WindowInfo window = shown_window();
        first_frame(window);
        test::press_key(window.id, "Escape");
        closed = test::wait_until_gone(TITLE, 500ms);
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(closed) << "only the error view closes by key";
}

std::string long_text(const std::string& start) {
    std::string text = start;
    while (text.size() < 900) text += " and then another thing went wrong while fetching the component";
    return text;
}

const std::string SHA256_MISMATCH =
    "Failed to download Java Runtime: SHA256 mismatch: expected "
    "3f8a2c71e94b06d5a1c7f0e2b8d43965c1e07a4f92b6d8e3057c1a9f4e2b6d80, got "
    "9b1e4d07c2a85f36e0d7b4a19c6f2e8d05a3b7c91e4f6d2a8c07b5e3f1d9a462";
// A 60-character path.
const std::string PERMISSION_DENIED =
    "Failed to install Java Runtime: Cannot create /home/alexandra.vandenberg/.vellora-vdk-client/jre/bin: "
    "Permission denied";
// An id outside the display names, long enough for three lines: with the bar
// and the figures under it, the view reaches the version line's place on the
// bottom edge.
const std::string LONG_STATUS =
    "Downloading com.example.signing.smartcard-middleware-for-qualified-electronic-signatures-and-seals "
    "(1/1)...";

struct RowsCase {
    const char* name;
    std::optional<std::string> error;
    std::string message;
    float progress;
    std::optional<TransferFigures> transfer;
    int version_top;  // where the version line's item starts, at scale 1
    bool whole = true;  // the error shows without scrolling
    friend void PrintTo(const RowsCase& c, std::ostream* out) { *out << c.name; }
};

std::size_t wrapped_line_count(const std::string& text, float width);

// At scale 1: the status or error starts at 166 (margin 8, space 20, logo 64,
// space 12, title 18, space 24, each with the 4-pixel item spacing), a body
// line is 14 high, a widget 20, the download figures 10.
constexpr int TEXT_TOP = 166;
constexpr int LINE = 14;
constexpr int WIDGET = 20;
constexpr int SPACING = 4;
constexpr int UNDER_WIDGET = SPACING + 12 + SPACING;
constexpr int STATUS_THEN_WIDGET = LINE + SPACING + 16 + SPACING + WIDGET + UNDER_WIDGET;
constexpr int ERROR_THEN_BUTTON = SPACING + 8 + SPACING + WIDGET + UNDER_WIDGET;

class LauncherWindowRows : public LauncherWindow, public ::testing::WithParamInterface<RowsCase> {};

// Top to bottom in the order of the layout, the version line 12 points under
// the last item of its view; an error shows whole, and only one too tall for
// the window scrolls, with the version line on the bottom edge.
TEST_P(LauncherWindowRows, StandOneUnderTheOtherWithTheVersionLineUnderTheLast) {
    const RowsCase& c = GetParam();
    status->set_status(c.message);
    if (c.transfer) {
        status->set_transfer(c.progress, *c.transfer);
    } else {
        status->set_progress(c.progress);
    }
    if (c.error) status->set_error(*c.error);
    // Counted before the window runs: the toolkit has one context at a time.
    const int text_lines = static_cast<int>(wrapped_line_count(c.error.value_or(c.message), WIDTH - 16));
    auto result = run_observed([&] {
        const Screenshot shot = first_frame(shown_window());
        if (std::string(c.name) == "LongError") keep_for_docs(shot, "error-long.png");
        const auto footer = shot.bounds_of(muted, Box{0, c.version_top - 4, WIDTH, HEIGHT});
        expect_centred(footer, 3, "version line");
        EXPECT_NEAR(footer->top, c.version_top, 2) << footer->top << ".." << footer->bottom;
        EXPECT_LE(footer->bottom, HEIGHT - 8);
        EXPECT_EQ(shot.count(drawn, Box{0, footer->top - 8, WIDTH, footer->top - 1}), 0)
            << "the view above keeps clear of the version line";
        if (!c.error) {
            const auto text = shot.bounds_of(bright, Box{0, TEXT_TOP - 2, WIDTH, TEXT_TOP + LINE * text_lines});
            ASSERT_TRUE(text.has_value()) << "no status line";
            EXPECT_GT(text->height(), LINE * (text_lines - 1)) << "the status line is cut";
            return;
        }
        // Text, button and version line one under the other, none covering the next.
        const auto text = shot.bounds_of(error_red, BELOW_TITLE);
        ASSERT_TRUE(text.has_value());
        const auto button = shot.bounds_of(button_blue, Box{0, text->bottom, WIDTH, HEIGHT});
        ASSERT_TRUE(button.has_value()) << "no Close button";
        EXPECT_GE(button->top, text->bottom + 8);
        EXPECT_LT(button->bottom, footer->top);
        const int whole_height = LINE * text_lines;
        if (c.whole) {
            EXPECT_GT(text->height(), whole_height - LINE) << "the error does not show whole";
        } else {
            EXPECT_LT(text->height(), whole_height - LINE) << "the error does not scroll";
        }
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

INSTANTIATE_TEST_SUITE_P(
    Views, LauncherWindowRows,
    ::testing::Values(
        RowsCase{"Spinner", std::nullopt, "Checking for updates...", -1.0f, std::nullopt,
                 TEXT_TOP + STATUS_THEN_WIDGET},
        RowsCase{"Bar", std::nullopt, "Downloading Java Runtime (1/5)...", 0.5f, std::nullopt,
                 TEXT_TOP + STATUS_THEN_WIDGET},
        RowsCase{"BarAndFigures", std::nullopt, "Downloading Java Runtime (1/5)...", 0.49f,
                 TransferFigures{48'200'000, 98'100'000, 12'300'000.0}, TEXT_TOP + STATUS_THEN_WIDGET + 10 + SPACING},
        RowsCase{"LongStatusWrapped", std::nullopt, LONG_STATUS, 0.49f,
                 TransferFigures{48'200'000, 98'100'000, 12'300'000.0},
                 FOOTER_TOP},
        RowsCase{"ShortError", "Failed to download App: Not Found", "Downloading App (1/1)...", 0.0f, std::nullopt,
                 TEXT_TOP + LINE + ERROR_THEN_BUTTON},
        RowsCase{"PermissionDenied", PERMISSION_DENIED, "Installing Java Runtime...", 0.3f, std::nullopt,
                 TEXT_TOP + 2 * LINE + ERROR_THEN_BUTTON},
        // Five lines and the button fill the window: the version line stands on its bottom edge.
        RowsCase{"Sha256Mismatch", SHA256_MISMATCH, "Downloading Java Runtime (1/5)...", 0.3f, std::nullopt,
                 FOOTER_TOP},
        RowsCase{"LongError", long_text("Failed to download Java Runtime: Connection refused"),
                 "Downloading Java Runtime (1/5)...", 0.3f, std::nullopt, FOOTER_TOP, false}),
    vdk::test::by_name);

// An error as long as a real checksum failure with both digests can be:
// what a user would send to support is at its end.
std::string six_hundred_character_error() {
    const std::string digests = " expected 3f8a2c71e94b06d5a1c7f0e2b8d43965c1e07a4f92b6d8e3057c1a9f4e2b6d80,"
                                " computed 9b1e4d07c2a85f36e0d7b4a19c6f2e8d05a3b7c91e4f6d2a8c07b5e3f1d9a462";
    std::string text = "Failed to install Java Runtime: SHA256 mismatch for jre-linux-x64.tar.gz";
    while (text.size() + digests.size() < 600) text += " after downloading it again from the update server";
    text.resize(600 - digests.size(), '.');
    return text + digests;
}

// How many lines `text` takes in the body font at `width` pixels (scale 1).
std::size_t wrapped_line_count(const std::string& text, float width) {
    const test::ToolkitFonts toolkit;
    return wrap_lines(text, toolkit.fonts().body, width).size();
}

// How far the text of `view` moved up from `before` to `after`, in pixels:
// the smallest shift under which every pixel of the error text lines up.
// Absent when none does.
std::optional<int> upward_shift(const Screenshot& before, const Screenshot& after, const Box& view) {
    for (int shift = 0; shift < view.height(); ++shift) {
        bool same = true;
        int red = 0;
        for (int y = view.top; same && y + shift < view.bottom; ++y) {
            for (int x = view.left; x < view.right; ++x) {
                const bool was = reddish(before.at(x, y + shift));
                if (was != reddish(after.at(x, y))) {
                    same = false;
                    break;
                }
                red += was ? 1 : 0;
            }
        }
        // Enough text in common that the match is no accident.
        if (same && red > 100) return shift;
    }
    return std::nullopt;
}

TEST_F(LauncherWindow, ALongErrorScrollsAndEveryLineCanBeReached) {
    const std::string error = six_hundred_character_error();
    ASSERT_EQ(error.size(), 600u);
    const int line = static_cast<int>(BODY_TEXT_SIZE);
    // The column less the scrollbar on its right and as much kept free on its left.
    const float scrollbar = ImGuiStyle().ScrollbarSize;
    const std::size_t lines = wrapped_line_count(error, WIDTH - 16 - 2 * scrollbar);
    status->set_error(error);
    bool closed = false;
    auto result = run_observed([&] {
        const test::WindowInfo window = shown_window();
        const Screenshot top = first_frame(window);
        const auto text = top.bounds_of(reddish, BELOW_TITLE);
        ASSERT_TRUE(text.has_value()) << "no error text";
        const auto button = top.bounds_of(button_blue, Box{0, text->bottom, WIDTH, HEIGHT});
        ASSERT_TRUE(button.has_value()) << "no Close button";
        expect_centred(text, 3, "error text");
        EXPECT_LT(text->height(), static_cast<int>(lines) * line) << "the error fits without scrolling";
        const Box view{8, text->top, WIDTH - 8, text->bottom};
        const int centre_y = (view.top + view.bottom) / 2;

        // Each step moves the text up by less than the view is tall, so every
        // row of it passes through the view on the way down.
        Screenshot shown = top;
        int scrolled = 0;
        auto step = [&](const std::function<void()>& act, const char* what) -> std::optional<int> {
            act();
            for (int attempt = 0; attempt < 40; ++attempt) {
                Screenshot next = test::take_screenshot(window.id);
                const auto shift = upward_shift(shown, next, view);
                if (!shift) {
                    ADD_FAILURE() << what << " moved the text other than up";
                    return std::nullopt;
                }
                if (*shift > 0) {
                    // The button stays where it was, below the text.
                    const auto still = next.bounds_of(button_blue, Box{0, view.bottom, WIDTH, HEIGHT});
                    EXPECT_TRUE(still && still->top == button->top) << what << " moved the Close button";
                    shown = std::move(next);
                    scrolled += *shift;
                    return shift;
                }
                std::this_thread::sleep_for(50ms);
            }
            return 0;  // the end was reached before
        };
        const auto key = [&](const char* name) { return [&window, name] { test::press_key(window.id, name); }; };

        EXPECT_EQ(step(key("Down"), "Down"), line) << "an arrow key scrolls by one line";
        const auto wheel = step([&] { test::turn_wheel(window.id, WIDTH / 2, centre_y, 1); }, "the wheel");
        EXPECT_GT(wheel.value_or(0), 0) << "the wheel over the text scrolls it";
        EXPECT_LT(wheel.value_or(0), view.height());
        for (int page = 0; page < 40; ++page) {
            const auto shift = step(key("Page_Down"), "Page Down");
            ASSERT_TRUE(shift.has_value());
            if (*shift == 0) break;
            EXPECT_LT(*shift, view.height()) << "a page leaves a line in view";
        }
        EXPECT_EQ(step(key("Down"), "Down at the end"), 0) << "scrolled past the end";

        // From the first line's top to the last line's bottom, all of the text
        // has passed through the view: as many lines as it wraps into.
        const auto last = shown.bounds_of(reddish, view);
        ASSERT_TRUE(last.has_value());
        const int height = last->bottom + scrolled - text->top;
        EXPECT_GT(height, static_cast<int>(lines - 1) * line);
        EXPECT_LE(height, static_cast<int>(lines) * line);

        // And back up a page: the text moves down by less than the view.
        const Screenshot bottom = shown;
        test::press_key(window.id, "Page_Up");
        std::optional<int> back;
        for (int attempt = 0; attempt < 40 && back.value_or(0) == 0; ++attempt) {
            back = upward_shift(test::take_screenshot(window.id), bottom, view);
            if (back.value_or(0) == 0) std::this_thread::sleep_for(50ms);
        }
        EXPECT_GT(back.value_or(0), 0) << "Page Up did not scroll back";
        EXPECT_LT(back.value_or(0), view.height());

        // The keys that scroll leave Escape and Return to the "Close" button,
        // also once the text has been clicked.
        const test::WindowInfo now = test::wait_for_window(TITLE, 5s);
        EXPECT_EQ(now.width, WIDTH) << "the window keeps its size";
        EXPECT_EQ(now.height, HEIGHT) << "the window keeps its size";
        test::click(window.id, WIDTH / 2, centre_y);
        test::press_key(window.id, "Return");
        closed = test::wait_until_gone(TITLE, 5s);
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(closed) << "Return after scrolling left the error view open";
}

TEST_F(LauncherWindow, GrowsWithTheDisplaysContentScale) {
    // What a desktop set to 200 % publishes; the window system reads it at start.
    test::set_screen_resources("Xft.dpi:\t192\n");
    auto result = run_observed([] {
        const test::WindowInfo window = shown_window();
        EXPECT_EQ(window.width, 2 * WIDTH);
        EXPECT_EQ(window.height, 2 * HEIGHT);
        const Screenshot shot = first_frame(window);
        keep_for_docs(shot, "spinner-200-percent.png");
        const auto logo = shot.bounds_of(seal_blue, Box{0, 0, 2 * WIDTH, 2 * 110});
        ASSERT_TRUE(logo.has_value());
        EXPECT_NEAR(logo->centre_x(), WIDTH, 2);
        EXPECT_NEAR(logo->width(), 128, 5);
        // The title is rasterised at 36 pixels, not drawn at 18 and stretched.
        const auto title = shot.bounds_of(emphasised, Box{0, 2 * 110, 2 * WIDTH, 2 * 140});
        ASSERT_TRUE(title.has_value());
        EXPECT_GT(title->height(), 20);
    });
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(LauncherWindow, ClosesByItselfWhenTheRunIsDone) {
    // Nothing but the done run ends the window's loop: run_observed returns
    // only once run_window has.
    auto result = run_observed([&] {
        shown_window();
        status->set_done();
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    // The loop has ended; its window must not stay on screen. The bound only
    // keeps a broken build from hanging: this is about closing, not speed.
    EXPECT_TRUE(test::wait_until_gone(TITLE, 30s));
}

TEST_F(LauncherWindow, ADoneRunClosesEvenOverAnError) {
    status->set_error("Failed to install Java Runtime: No space left on device");
    status->set_done();
    auto result = run_window(status, logo_png());
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST(LauncherWindowFailure, WithoutADisplayTheToolkitErrorIsReturned) {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    auto result = run_window(make_shared_status(), logo_png());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("UI error: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("UI error: ").size());
}

TEST(LauncherWindowFailure, AnUndecodableLogoIsReportedBeforeAnyWindow) {
    // No display either: reaching the toolkit would read "UI error: ".
    ScopedEnv no_display("DISPLAY", std::nullopt);
    const std::string not_a_png = "not an image at all";
    auto result = run_window(make_shared_status(), std::span(reinterpret_cast<const unsigned char*>(not_a_png.data()),
                                                             not_a_png.size()));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Cannot load icon: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("Cannot load icon: ").size());
}

}  // namespace
}  // namespace vdk
