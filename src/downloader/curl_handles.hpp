#pragma once
// The owned libcurl easy handle and the settings every handle needs.
#include <memory>

#include <curl/curl.h>

namespace vdk {

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// What every easy handle needs whatever its other settings: no signals (the
// launcher is multi-threaded) and close-on-exec connection sockets.
bool apply_process_hygiene(CURL* curl);

}  // namespace vdk
