/*
 * Finds the Umask line in /proc/self/status and parses its octal digits, with a fallback when the
 * file, line or digits are missing.
 */
#include "common/process_umask.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/read_file.hpp"

namespace vdk {

mode_t process_umask() {
    constexpr mode_t FALLBACK = 022;
    // /proc files announce no size: read to the end, whatever it says.
    const auto read = read_small_file("/proc/self/status", 64 * 1024);
    if (!read) return FALLBACK;
    const std::string& status = *read;
    // The newline pins the match to the start of a line.
    constexpr std::string_view KEY = "\nUmask:";
    const std::size_t at = status.find(KEY);
    if (at == std::string::npos) return FALLBACK;
    char* end = nullptr;
    // strtoul skips the blank after the colon; "0027" in base 8 gives 027.
    const unsigned long mask = std::strtoul(status.c_str() + at + KEY.size(), &end, 8);
    if (end == status.c_str() + at + KEY.size()) return FALLBACK;
    return static_cast<mode_t>(mask & 0777);
}

}  // namespace vdk
