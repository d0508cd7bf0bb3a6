#pragma once
#include <asio/awaitable.hpp>

#include "status/status.hpp"

namespace vdk {

// The whole update-and-launch run; everything it has to say goes through the
// status record, ending in done or an error.
asio::awaitable<void> update_and_launch(SharedStatus status);

}  // namespace vdk
