#pragma once
// A small tmpfs on a folder, so a test can fill a disk for real. Only root
// may mount: without it nothing is mounted and mounted() says so (tests skip).
// The mount is detached when the object ends, before its folder is removed.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vdk::test {

class TmpfsMount {
public:
    TmpfsMount(std::filesystem::path where, std::uint64_t bytes) : where_(std::move(where)) {
        std::filesystem::create_directories(where_);
        if (::geteuid() != 0) return;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return where_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace vdk::test
