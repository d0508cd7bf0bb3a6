#pragma once
#include <filesystem>
#include <string>

namespace vdk {

// Moves the downloaded launcher at `staging` over the running executable and
// restarts from it. Returns only on failure, with the reason; the staging
// file is then left where it is.
[[nodiscard]] std::string apply_launcher_update(const std::filesystem::path& staging);

}  // namespace vdk
