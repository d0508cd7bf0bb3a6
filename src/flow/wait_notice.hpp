#pragma once
// A download's wait before it asks again, shown on the status line and kept
// in the log; the line it replaced comes back when the wait is over.
#include "downloader/http_client.hpp"
#include "status/status.hpp"

namespace vdk {

HttpClient::WaitNotice status_wait_notice(SharedStatus status);

}  // namespace vdk
