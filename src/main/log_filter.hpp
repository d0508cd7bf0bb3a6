#pragma once
// The VDK_LOG filter of the standard-output fallback: comma-separated
// directives, each a level ("debug") or "target=level" ("vdk_launcher::installer=trace");
// a bare target means everything from it. A target matches its own lines and
// those of its sub-modules; the longest match wins. Targets no directive
// names show nothing once any directive is given.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace vdk {

class LogFilter {
public:
    // INFO and above everywhere: the filter when VDK_LOG is unset.
    static LogFilter default_filter();
    // Nothing passes: the filter after a value that does not parse.
    static LogFilter silent();
    // Error: the problem, for the notice.
    static std::expected<LogFilter, std::string> parse(std::string_view directives);

    spdlog::level::level_enum level_for(std::string_view target) const;

private:
    spdlog::level::level_enum fallback_ = spdlog::level::off;
    std::map<std::string, spdlog::level::level_enum, std::less<>> targets_;
};

}  // namespace vdk
