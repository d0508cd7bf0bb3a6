#include "installer/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/disk_flush.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "installer/entry_mode.hpp"

namespace vdk {

std::expected<void, std::string> write_new_file(const NewFile& file, std::string_view shown, const FileFiller& fill,
                                                const FileModeOf& mode, DiskFlush* flush) {
    // Read and write: a mode rule may look at what was written. 0600 until
    // the mode is set, so nobody else sees a file half written.
    const int how = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (file.replace ? O_TRUNC : O_EXCL);
    const UniqueFd fd(::openat(file.folder, file.name.c_str(), how, 0600));
    if (!fd) return std::unexpected("Cannot create file: " + std::string(shown) + ": " + os_error_text(errno));
    if (auto filled = fill(fd.get()); !filled) return filled;
    const mode_t final_mode = mode(fd.get());
    const mode_t now = flush ? mode_while_installing(final_mode, false) : final_mode;
    if (::fchmod(fd.get(), now) != 0) {
        return std::unexpected("Cannot set the mode of " + std::string(shown) + ": " + os_error_text(errno));
    }
    if (flush) {
        flush->file_written(file.path, file.order);
        if (now != final_mode) flush->mode_after_wait(file.path, final_mode);
    }
    return {};
}

}  // namespace vdk
