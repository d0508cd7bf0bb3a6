#pragma once
// Loggers by target: the module path that appears on every line.
#include <string_view>

#include <spdlog/spdlog.h>

namespace vdk::log {

inline constexpr std::string_view MAIN = "vdk_launcher";
inline constexpr std::string_view INSTALLER = "vdk_launcher::installer";
inline constexpr std::string_view SELF_UPDATE = "vdk_launcher::self_update";
inline constexpr std::string_view APP_LAUNCHER = "vdk_launcher::app_launcher";
inline constexpr std::string_view VERSION_CHECK = "vdk_launcher::version_check";

inline constexpr std::string_view ALL_TARGETS[] = {MAIN, INSTALLER, SELF_UPDATE, APP_LAUNCHER,
                                                   VERSION_CHECK};

// The logger of `target`; before logging is set up (in unit tests), the
// process default.
spdlog::logger& get(std::string_view target);

}  // namespace vdk::log
