#pragma once
// Owned libcurl handles, opened so that no descriptor of theirs outlives an
// exec: neither a re-exec of the launcher nor the started application may
// inherit a socket.
#include <memory>

#include <curl/curl.h>

namespace vdk {

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// Null when libcurl cannot create one.
MultiHandle make_multi_handle();

// What every easy handle needs whatever its other settings: no signals (the
// launcher is multi-threaded) and close-on-exec sockets.
bool apply_process_hygiene(CURL* curl);

}  // namespace vdk
