/*
 * Settles whether the running program is already where it belongs. self_install finds the running
 * file and the install path and hands both to self_install_from, which has three ways to go:
 * accept a launcher at the target, accept one in a program-files folder, or copy it to the target
 * and restart there. Each newly settled place goes through record_installed, which attempts the
 * desktop entry before it saves the state.
 */
#include "launcher_copy/self_install.hpp"

#include <locale>
#include <string_view>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "config/paths.hpp"
#include "launcher_copy/desktop_entry.hpp"
#include "launcher_copy/re_exec.hpp"
#include "launcher_copy/running_executable.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// canonical fails when the path does not exist, such as a target not yet installed; the path is
// then compared as given.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

// Lower-cases every character, not just ASCII; where the C library has no
// UTF-8 locale, only ASCII letters change.
std::u32string lower_case(const std::string& text) {
    std::u32string chars = decode_utf8(text);
    const std::ctype<wchar_t>* ctype = nullptr;
    try {
        // Static, so the facet taken from it stays valid after the try block. The constructor
        // throws where the locale is missing, which leaves ctype null and selects the ASCII branch
        // below.
        static const std::locale unicode("C.UTF-8");
        ctype = &std::use_facet<std::ctype<wchar_t>>(unicode);
    } catch (const std::runtime_error&) {
    }
    for (char32_t& c : chars) {
        if (ctype != nullptr) {
            c = static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(c)));
        } else if (c >= U'A' && c <= U'Z') {
            c += U'a' - U'A';
        }
    }
    return chars;
}

bool contains(const std::u32string& text, std::u32string_view word) {
    return text.find(word) != std::u32string::npos;
}

void record_installed(LocalState& state, const fs::path& launcher, const fs::path& state_file) {
    // Both are best effort: the next start repeats whatever did not stick.
    (void)create_desktop_entry(launcher);
    // The caller's state changes even when the save below fails.
    state.installed = true;
    state.install_path = display(launcher);
    (void)save_local_state(state, state_file);
}

}  // namespace

bool same_location(const fs::path& a, const fs::path& b) {
    return canonical_or_same(a) == canonical_or_same(b);
}

bool installed_in_program_files(const fs::path& executable) {
    // A bare file name has no parent, so the current folder stands in.
    const fs::path parent = executable.has_parent_path() ? executable.parent_path() : fs::path(".");
    // The words must be lower case, since the text has been lowered. The folder may match at any
    // depth and in part: "Program Files (x86)" counts.
    return contains(lower_case(parent.native()), U"program files") &&
           contains(lower_case(executable.filename().native()), U"vellora");
}

std::expected<InstallOutcome, std::string> self_install_from(const fs::path& running,
                                                             const fs::path& target,
                                                             LocalState& state,
                                                             const fs::path& state_file) {
    // Tested first, so a launcher already at the target is not copied onto itself.
    if (same_location(running, target)) {
        if (state.installed == true) {
            (void)create_desktop_entry(target);
            return InstallOutcome::AlreadyInstalled;
        }
        record_installed(state, target, state_file);
        return InstallOutcome::Registered;
    }
    if (installed_in_program_files(running)) {
        record_installed(state, running, state_file);
        return InstallOutcome::Registered;
    }

    if (target.has_parent_path()) {
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error) {
            return std::unexpected("Cannot create install dir " + display(target.parent_path()) +
                                   ": " + os_error_text(error));
        }
    }
    // Through a sibling file and a rename: another launcher running from the
    // target keeps its image, and a failed copy never leaves half a program.
    if (auto copied = copy_file_atomically(running, target, 0755); !copied) {
        return std::unexpected("Cannot copy launcher to " + display(target) + ": " + copied.error());
    }
    log::get(log::INSTALLER).info("Installed launcher to {}", display(target));
    // Recorded before the restart, because a successful exec replaces this process and nothing
    // after it runs.
    record_installed(state, target, state_file);
    // re_exec comes back only on failure, so its text is the error; the copy stays in place.
    return std::unexpected(re_exec(target));
}

std::expected<InstallOutcome, std::string> self_install(LocalState& state, const fs::path& state_file) {
    auto running = running_executable();
    if (!running) return std::unexpected("Cannot determine current exe: " + running.error());
    return self_install_from(*running, launcher_install_path(), state, state_file);
}

}  // namespace vdk
