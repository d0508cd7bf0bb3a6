#pragma once
// The launcher lives at one per-user place; a copy started from anywhere else
// puts itself there and restarts from it.
#include <expected>
#include <filesystem>
#include <string>

#include "config/local_state.hpp"

namespace vdk {

enum class InstallOutcome {
    AlreadyInstalled,  // running from the install path, and the state says so
    Registered,        // the state was updated to say so during this call
};

// Settles where the launcher is installed, records it in `state` (saved to
// `state_file`) and makes sure the desktop entry exists. When the running
// copy has to be copied to the install path, a successful call never returns:
// the process restarts from the copy.
std::expected<InstallOutcome, std::string> self_install(LocalState& state,
                                                        const std::filesystem::path& state_file);

// The same for a given running executable and install path.
std::expected<InstallOutcome, std::string> self_install_from(const std::filesystem::path& running,
                                                             const std::filesystem::path& target,
                                                             LocalState& state,
                                                             const std::filesystem::path& state_file);

// Whether two paths name the same place once links, "." and ".." are resolved.
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);

// A launcher under a "program files" folder whose name mentions the product
// was put there on purpose and counts as installed where it is.
bool installed_in_program_files(const std::filesystem::path& executable);

}  // namespace vdk
