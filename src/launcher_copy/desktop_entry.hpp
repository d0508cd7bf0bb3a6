#pragma once
// The menu entry and icon that make the launcher appear among the user's
// applications; written once, left alone for as long as the entry exists.
#include <expected>
#include <filesystem>
#include <string>

namespace vdk {

// Writes the icon and then the entry pointing at `launcher`, unless something
// already stands at the entry's path. When the launcher's or the icon's path
// is not valid UTF-8 it writes neither and logs a warning.
std::expected<void, std::string> create_desktop_entry(const std::filesystem::path& launcher);

// The entry's text for a launcher and an icon path (exposed for its tests).
std::string desktop_entry_text(const std::filesystem::path& launcher,
                               const std::filesystem::path& icon);

// Where the icon goes: home/.local/share/icons/<product>.png.
std::filesystem::path desktop_icon_path(const std::filesystem::path& home);

}  // namespace vdk
