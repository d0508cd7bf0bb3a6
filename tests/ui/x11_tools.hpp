#pragma once
// Looking at and poking the window from outside, the way a user's desktop
// would, with the standard X11 tools on the display in $DISPLAY.
#include <chrono>
#include <optional>
#include <string>

#include "ui/screenshot.hpp"

namespace vdk::test {

struct WindowInfo {
    std::string id;  // "0x200007"
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// Replaces the screen's resource database (what xrdb would load).
void set_screen_resources(const std::string& resources);

std::optional<WindowInfo> find_window(const std::string& title);

// The window once it is mapped; throws std::runtime_error after `limit`.
WindowInfo wait_for_window(const std::string& title, std::chrono::milliseconds limit);

// True once no window has `title` any more.
bool wait_until_gone(const std::string& title, std::chrono::milliseconds limit);

// xprop's listing of the window's properties.
std::string window_properties(const std::string& id);

Screenshot take_screenshot(const std::string& id);

// Presses and releases the left button at (x, y) inside the window.
void click(const std::string& id, int x, int y);

// Turns the mouse wheel over (x, y) inside the window by `notches`: positive
// towards the user (the content moves up), negative away.
void turn_wheel(const std::string& id, int x, int y, int notches);

// Gives the window the keyboard focus, then presses and releases `key` (an
// X keysym name: "Escape", "Return", "KP_Enter").
void press_key(const std::string& id, const std::string& key);

}  // namespace vdk::test
