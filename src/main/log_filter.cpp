/*
 * Parses a comma-separated list of log directives into a fallback level and a map from target
 * names to levels, then answers which level a given target gets. parse() starts from a filter that
 * shows nothing, lets each directive overwrite what earlier ones set for the same name, and gives
 * up with an error text at the first bad one. level_for() only reads the result, preferring the
 * most specific target over the fallback.
 */
#include "main/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace vdk {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Ignores case but takes no other spellings: "warning" is no level, so alone it becomes a target
// name and after "=" it is an error.
std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

}  // namespace

LogFilter LogFilter::default_filter() {
    LogFilter filter;
    filter.fallback_ = spdlog::level::info;
    return filter;
}

LogFilter LogFilter::silent() { return LogFilter{}; }

std::expected<LogFilter, std::string> LogFilter::parse(std::string_view directives) {
    LogFilter filter;
    bool any = false;
    while (true) {
        const auto comma = directives.find(',');
        // Without a comma left, the npos count takes the whole rest; blank pieces, as in "info,,",
        // are skipped.
        const std::string_view directive = trim(directives.substr(0, comma));
        if (!directive.empty()) {
            any = true;
            // Splits at the first "=", so "a=b=info" fails with the unknown level "b=info".
            const auto equals = directive.find('=');
            if (equals == std::string_view::npos) {
                // A level name wins over a target of the same spelling: "debug" sets the fallback,
                // while "net" becomes a target at trace.
                if (auto level = level_named(directive)) {
                    filter.fallback_ = *level;
                } else if (directive.find_first_of(" \t") != std::string_view::npos) {
                    return std::unexpected("invalid target \"" + std::string(directive) + "\"");
                } else {
                    filter.targets_[std::string(directive)] = spdlog::level::trace;
                }
            } else {
                const std::string_view target = trim(directive.substr(0, equals));
                const std::string_view level_text = trim(directive.substr(equals + 1));
                if (target.empty()) return std::unexpected("missing target before \"=\" in \"" +
                                                           std::string(directive) + "\"");
                if (target.find_first_of(" \t") != std::string_view::npos) {
                    return std::unexpected("invalid target \"" + std::string(target) + "\"");
                }
                auto level = level_named(level_text);
                if (!level) return std::unexpected("unknown level \"" + std::string(level_text) + "\"");
                filter.targets_[std::string(target)] = *level;
            }
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    // An empty value names nothing: show errors only rather than silence.
    if (!any) filter.fallback_ = spdlog::level::err;
    return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    std::size_t best_length = 0;
    auto level = fallback_;
    // With "a=warn,a::b=debug", "a::b::c" gets debug, "a::bc" gets warn because "::" must follow
    // the whole name, and "ab" gets the fallback, off.
    for (const auto& [name, name_level] : targets_) {
        const bool matches = target == name ||
                             (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
        if (matches && name.size() >= best_length) {
            best_length = name.size();
            level = name_level;
        }
    }
    return level;
}

}  // namespace vdk
