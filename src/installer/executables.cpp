#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

#include "common/read_all.hpp"
#include "common/unique_fd.hpp"
#include "installer/install.hpp"
#include "installer/program_signature.hpp"

namespace vdk {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void mark_if_program(int folder_fd, const char* name) {
    // O_NOFOLLOW: a link put there after the listing is not followed either.
    UniqueFd file(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    std::array<unsigned char, 4> head{};
    const auto got = read_all_at(file.get(), head.data(), head.size(), 0);
    if (got && *got == head.size() && starts_like_a_program(head)) ::fchmod(file.get(), PROGRAM_MODE);
}

// Takes ownership of `folder_fd`. Links are never followed, so the walk stays
// below the starting folder and cannot come back to a folder it is inside.
void walk(int folder_fd) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folder_fd));
    if (!dir) {
        ::close(folder_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            const int sub = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) walk(sub);
        } else if (type == DT_REG) {
            mark_if_program(folder_fd, name);
        }
    }
}

}  // namespace

void mark_executables(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) walk(fd);
}

}  // namespace vdk
