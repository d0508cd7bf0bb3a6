#include "common/process_umask.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace vdk {

mode_t process_umask() {
    constexpr mode_t FALLBACK = 022;
    const UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!fd) return FALLBACK;
    std::string status;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        status.append(buffer, static_cast<std::size_t>(got));
    }
    constexpr std::string_view KEY = "\nUmask:";
    const std::size_t at = status.find(KEY);
    if (at == std::string::npos) return FALLBACK;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(status.c_str() + at + KEY.size(), &end, 8);
    if (end == status.c_str() + at + KEY.size()) return FALLBACK;
    return static_cast<mode_t>(mask & 0777);
}

}  // namespace vdk
