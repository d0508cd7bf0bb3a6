/*
 * Resolves a path for writing and refuses it when the real location of its parent folder is not
 * the install root or below it. Both sides are made absolute, freed of links and compared part by
 * part.
 */
#include "installer/containment.hpp"

#include <algorithm>
#include <system_error>

#include "common/text.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Compares whole components, so "/opt/app2" is not within "/opt/app", as a plain text prefix test
// would have it. Equal paths count as within.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end();
}

}  // namespace

std::expected<fs::path, std::string> resolve_inside_root(const fs::path& path, const fs::path& root) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error).lexically_normal();
    if (error) return std::unexpected(os_error_text(error));
    // "jre/" names the folder "jre".
    if (absolute.filename().empty()) absolute = absolute.parent_path();
    const fs::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected("not a path inside the install folder " + display(root));
    }

    // Weakly canonical, since the parent folders may not exist yet; the existing part still has
    // its links followed.
    const fs::path parent = fs::weakly_canonical(absolute.parent_path(), error);
    if (error) return std::unexpected(os_error_text(error));
    const fs::path absolute_root = fs::absolute(root, error);
    if (error) return std::unexpected(os_error_text(error));
    fs::path resolved_root = fs::weakly_canonical(absolute_root, error);
    if (error) return std::unexpected(os_error_text(error));
    if (resolved_root.filename().empty()) resolved_root = resolved_root.parent_path();
    if (!is_within(parent, resolved_root)) {
        return std::unexpected("leads outside the install folder " + display(root));
    }
    return parent / name;
}

}  // namespace vdk
