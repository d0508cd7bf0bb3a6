#pragma once
#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {

// A fresh, empty home folder that HOME points at for the object's lifetime,
// so code under test never reaches the real home.
class ThrowawayHome {
public:
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return dir_ / child; }

private:
    TempDir dir_;
    ScopedEnv env_{"HOME", dir_.path().string()};
};

}  // namespace vdk::test
