/*
 * Drives and inspects windows by running the standard X11 command line tools as child processes
 * and reading their exit codes and output. A window is first looked up by title, and the id from
 * that lookup is what the property, screenshot and input functions take. A nonzero exit code
 * becomes a std::runtime_error carrying the tool's error text, except in the lookup, where it
 * means that there is no such window.
 */
#include "ui/x11_tools.hpp"

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace vdk::test {

namespace {

constexpr auto TOOL_TIMEOUT = std::chrono::milliseconds(10000);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);

ProcessResult run_tool(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.timeout = TOOL_TIMEOUT;
    return run_process(argv, options);
}

// Takes the first match, so "Width: 640" with the label "Width" gives 640, and a text without the
// label gives -1. The label becomes part of the pattern unescaped and so must hold no regex
// metacharacters.
int number_after(const std::string& text, const std::string& label) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(label + R"(:\s+(-?\d+))"))) return -1;
    return std::stoi(match[1]);
}

}  // namespace

void set_screen_resources(const std::string& resources) {
    // "8s" declares the property as a string of 8-bit units, since xprop needs a format to set a
    // value.
    const ProcessResult result =
        run_tool({"/usr/bin/xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", resources});
    if (result.exit_code != 0) throw std::runtime_error("xprop failed: " + result.err);
}

std::optional<WindowInfo> find_window(const std::string& title) {
    const ProcessResult result = run_tool({"/usr/bin/xwininfo", "-name", title});
    // Not an error here: both wait functions poll through this and count on an empty result while
    // no window has the title.
    if (result.exit_code != 0) return std::nullopt;
    std::smatch match;
    if (!std::regex_search(result.out, match, std::regex(R"(Window id: (0x[0-9a-f]+))"))) return std::nullopt;
    return WindowInfo{match[1], number_after(result.out, "Width"), number_after(result.out, "Height"),
                      result.out.find("Map State: IsViewable") != std::string::npos};
}

WindowInfo wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit is checked only between lookups, so a wait can overrun it by one tool run and one
    // pause.
    while (std::chrono::steady_clock::now() < deadline) {
        // A window can exist before it is mapped. Until then it is found with viewable false, and
        // polling goes on.
        if (auto window = find_window(title); window && window->viewable) return *window;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    throw std::runtime_error("no window titled \"" + title + "\" appeared");
}

bool wait_until_gone(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!find_window(title)) return true;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return false;
}

std::string window_properties(const std::string& id) {
    // The icon is 64K numbers; its first two (width, height) suffice.
    const ProcessResult result = run_tool({"/usr/bin/xprop", "-id", id, "-f", "_NET_WM_ICON", "32c", " = $0, $1\n"});
    if (result.exit_code != 0) throw std::runtime_error("xprop failed: " + result.err);
    return result.out;
}

Screenshot take_screenshot(const std::string& id) {
    // Without an output file xwd writes the dump to its standard output, so result.out holds
    // binary data.
    const ProcessResult result = run_tool({"/usr/bin/xwd", "-silent", "-id", id});
    if (result.exit_code != 0) throw std::runtime_error("xwd failed: " + result.err);
    return parse_xwd(result.out);
}

void click(const std::string& id, int x, int y) {
    // Pauses between the steps so that each lands in a frame of its own, as a
    // person's click would.
    const ProcessResult result =
        run_tool({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "sleep",
                  "0.2", "mousedown", "1", "sleep", "0.1", "mouseup", "1"});
    if (result.exit_code != 0) throw std::runtime_error("xdotool failed: " + result.err);
}

void turn_wheel(const std::string& id, int x, int y, int notches) {
    // X reports each notch as a click of button 5 (towards the user) or 4.
    const std::string button = notches > 0 ? "5" : "4";
    // The sign has gone into the button, so only the magnitude is repeated: -3 gives three clicks
    // of button 4, 100 ms apart.
    const ProcessResult result =
        run_tool({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "sleep",
                  "0.2", "click", "--repeat", std::to_string(std::abs(notches)), "--delay", "100", button});
    if (result.exit_code != 0) throw std::runtime_error("xdotool failed: " + result.err);
}

void press_key(const std::string& id, const std::string& key) {
    // --sync waits until the window really has the focus; a key sent earlier could go to whichever
    // window had it before.
    const ProcessResult result = run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id, "sleep", "0.2", "keydown",
                                           key, "sleep", "0.1", "keyup", key});
    if (result.exit_code != 0) throw std::runtime_error("xdotool failed: " + result.err);
}

}  // namespace vdk::test
