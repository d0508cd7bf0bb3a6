/*
 * Builds and recognises the names of temporary siblings from one table of kinds. A prefix is a
 * dot, the target's last path component and the kind. One check accepts any target's name before
 * the kind, the other demands the exact prefix of a given target.
 */
#include "common/sibling_names.hpp"

#include <array>

namespace vdk {
namespace {

// The prefix functions pick their kind by index, so the order must stay.
constexpr std::array<std::string_view, 2> KINDS = {".tmp-", ".staging-"};

std::string prefix(const std::filesystem::path& target, std::string_view kind) {
    return "." + target.filename().native() + std::string(kind);
}

}  // namespace

std::string temp_sibling_prefix(const std::filesystem::path& target) { return prefix(target, KINDS[0]); }
std::string staging_sibling_prefix(const std::filesystem::path& target) { return prefix(target, KINDS[1]); }

bool is_sibling_name(std::string_view name) {
    if (!name.starts_with('.')) return false;
    for (std::string_view kind : KINDS) {
        // At least one character of the sibling's own name before the kind,
        // and a unique suffix after it.
        const std::size_t at = name.find(kind, 2);
        // ".a.tmp-x" matches at 2, while "..tmp-x" has the kind at 1 and ".a.tmp-" has no suffix.
        if (at != std::string_view::npos && at + kind.size() < name.size()) return true;
    }
    return false;
}

bool is_sibling_name_of(std::string_view name, const std::filesystem::path& target) {
    for (std::string_view kind : KINDS) {
        const std::string start = prefix(target, kind);
        if (name.size() > start.size() && name.starts_with(start)) return true;
    }
    return false;
}

}  // namespace vdk
