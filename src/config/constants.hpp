#pragma once
#include <string_view>

#include "config/launcher_version.hpp"

namespace vdk {

inline constexpr std::string_view LAUNCHER_VERSION = VDK_LAUNCHER_VERSION;
inline constexpr std::string_view PLATFORM_KEY = "linux-x64";
inline constexpr std::string_view PRODUCT_NAME = "VELLORA VDK Client";

// The file name of the application executable, of the installed launcher and
// the stem of the desktop entry and icon.
inline constexpr std::string_view PRODUCT_FILE_NAME = "vellora-vdk-client";
inline constexpr std::string_view INSTALL_FOLDER_NAME = ".vellora-vdk-client";

inline constexpr std::string_view DEFAULT_UPDATE_BASE_URL =
    VDK_DEFAULT_UPDATE_HOST "/software/updates/vellora/vdk-client-electron";
inline constexpr std::string_view VERSION_MANIFEST_SUFFIX = "/version.json";
inline constexpr std::string_view LAUNCHER_MANIFEST_SUFFIX = "/launcher-version.json";

}  // namespace vdk
