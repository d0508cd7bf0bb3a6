/*
 * Sets a status message, then an error, and finishes without suspending.
 */
#include "main/update_flow.hpp"

namespace vdk {

asio::awaitable<void> update_and_launch(SharedStatus status) {
    status->set_status("Preparing...");
    status->set_error("The update flow is not built yet");
    co_return;
}

}  // namespace vdk
