#pragma once
// The self-check a launcher answers before it replaces a running one: started
// with this variable set, it prints one line and exits 0 before it touches
// anything, which proves that it loads and runs on this system.
#include <string>
#include <string_view>

#include "config/constants.hpp"

namespace vdk {

inline constexpr std::string_view SELF_CHECK_VARIABLE = "VDK_SELF_CHECK";

// "vellora-vdk-client <version> self-check ok".
inline std::string self_check_answer() {
    return std::string(PRODUCT_FILE_NAME) + " " + std::string(LAUNCHER_VERSION) + " self-check ok";
}

}  // namespace vdk
