#include "launcher_copy/running_executable.hpp"

#include "common/text.hpp"

namespace vdk {

std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink(RUNNING_IMAGE, error);
    if (error) return std::unexpected(os_error_text(error));
    return path;
}

}  // namespace vdk
