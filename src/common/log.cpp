/*
 * Finds loggers in spdlog's registry, which must keep them alive while the returned reference is
 * used.
 */
#include "common/log.hpp"

#include <string>

namespace vdk::log {

spdlog::logger& get(std::string_view target) {
    if (auto logger = spdlog::get(std::string(target))) return *logger;
    return *spdlog::default_logger_raw();
}

}  // namespace vdk::log
