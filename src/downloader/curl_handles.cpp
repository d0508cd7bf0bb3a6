#include "downloader/curl_handles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <set>
#include <string_view>

namespace vdk {

namespace {

// The process's descriptors, without the one used to list them.
std::set<int> open_descriptors() {
    std::set<int> descriptors;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir("/proc/self/fd"), &::closedir);
    if (!listing) return descriptors;
    const int own = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        int fd = -1;
        auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (failure == std::errc() && end == name.data() + name.size() && fd != own) descriptors.insert(fd);
    }
    return descriptors;
}

// libcurl opens its connections' sockets without close-on-exec.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// The multi handle opens a socket pair (its wake-up channel) without
// close-on-exec and offers no option for it; it is made close-on-exec here,
// right after it came into being. Marking a descriptor that another thread
// opened meanwhile is harmless: every descriptor of the launcher is
// close-on-exec anyway.
MultiHandle make_multi_handle() {
    const std::set<int> before = open_descriptors();
    MultiHandle multi(curl_multi_init());
    for (int fd : open_descriptors()) {
        if (fd <= STDERR_FILENO || before.contains(fd)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return multi;
}

bool apply_process_hygiene(CURL* curl) {
    return curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket) == CURLE_OK;
}

}  // namespace vdk
