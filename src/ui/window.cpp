#include "ui/window.hpp"

namespace vdk {

std::expected<void, std::string> run_window(const SharedStatus&, std::span<const unsigned char>) {
    return std::unexpected("UI error: the launcher window is not built yet");
}

}  // namespace vdk
