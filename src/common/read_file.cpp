#include "common/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (got == 0) return text;
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            return std::unexpected("larger than " + std::to_string(limit) + " bytes");
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace vdk
