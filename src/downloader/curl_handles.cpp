#include "downloader/curl_handles.hpp"

#include <sys/socket.h>

namespace vdk {

namespace {

// libcurl opens its connections' sockets without close-on-exec. Descriptors
// it opens for itself (a wake-up socket pair) are not covered here: the two
// places that start a program close everything above standard error.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

bool apply_process_hygiene(CURL* curl) {
    // Without it libcurl uses SIGALRM for name-lookup time limits, which is
    // unsafe with other threads running.
    return curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket) == CURLE_OK;
}

}  // namespace vdk
