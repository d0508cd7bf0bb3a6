/*
 * Keeps the place of the throw beside the message and joins both into one line of text on request.
 */
#include "common/fatal.hpp"

#include <fmt/format.h>

namespace vdk {

Fatal::Fatal(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

std::string describe(const Fatal& failure) {
    const auto& at = failure.where();
    return fmt::format("{}:{}:{}: {}", at.file_name(), at.line(), at.column(), failure.what());
}

}  // namespace vdk
