#include "launcher_copy/desktop_entry.hpp"

#include <string_view>

#include "assets/logo.hpp"
#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view EXEC_RESERVED = " \t\n\"'\\><~|&;$*?#()`";
// Characters that must carry a backslash inside a quoted Exec argument.
constexpr std::string_view EXEC_QUOTED_ESCAPES = "\"`$\\";

// The general rules of string values: a backslash and the control characters
// are written as escapes, and a leading space as \s so it is not trimmed.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

// One Exec argument: quoted only when it holds a reserved character; a
// percent sign is doubled either way so it is never read as a field code.
std::string exec_argument(std::string_view text) {
    const bool quote = text.find_first_of(EXEC_RESERVED) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (const char c : text) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && EXEC_QUOTED_ESCAPES.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string as_bytes(std::span<const unsigned char> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

fs::path desktop_icon_path(const fs::path& home) {
    return home / ".local" / "share" / "icons" / (std::string(PRODUCT_FILE_NAME) + ".png");
}

std::string desktop_entry_text(const fs::path& launcher, const fs::path& icon) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + std::string(PRODUCT_NAME) + "\n";
    text += "Comment=Digital document signing with Vellora\n";
    text += "Exec=" + escape_string_value(exec_argument(display(launcher))) + "\n";
    text += "Icon=" + escape_string_value(display(icon)) + "\n";
    text += "Terminal=false\n";
    text += "Categories=Office;Utility;\n";
    text += "StartupWMClass=" + std::string(PRODUCT_FILE_NAME) + "\n";
    return text;
}

std::expected<void, std::string> create_desktop_entry(const fs::path& launcher) {
    const fs::path entry = desktop_entry_path();
    std::error_code error;
    // Whatever stands there (a file, a folder, a link to either) is the
    // user's or an earlier run's, and stays untouched.
    if (fs::exists(entry, error)) return {};

    const auto home = home_dir();
    if (!home) return std::unexpected("Cannot determine home directory");
    const fs::path icon = desktop_icon_path(*home);
    // The format is UTF-8 text: a path with other bytes could only be written
    // altered, as an entry that starts nothing. The launcher works without one.
    if (!is_valid_utf8(launcher.native()) || !is_valid_utf8(icon.native())) {
        log::get(log::INSTALLER).warn("Cannot write desktop entry: the path is not valid UTF-8");
        return {};
    }
    fs::create_directories(icon.parent_path(), error);
    if (error) return std::unexpected("Cannot create icon dir: " + os_error_text(error));
    if (auto written = write_file_atomically(icon, as_bytes(logo_png())); !written) {
        return std::unexpected("Cannot write icon: " + written.error());
    }

    fs::create_directories(entry.parent_path(), error);
    if (error) return std::unexpected("Cannot create applications dir: " + os_error_text(error));
    if (auto written = write_file_atomically(entry, desktop_entry_text(launcher, icon)); !written) {
        return std::unexpected("Cannot write .desktop file: " + written.error());
    }
    log::get(log::INSTALLER).info("Created Linux .desktop entry: {}", display(entry));
    return {};
}

}  // namespace vdk
