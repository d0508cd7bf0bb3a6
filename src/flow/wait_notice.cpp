#include "flow/wait_notice.hpp"

#include <memory>
#include <string>

#include "common/log.hpp"

namespace vdk {

HttpClient::WaitNotice status_wait_notice(SharedStatus status) {
    // Shared by the copies std::function makes; notices come one at a time.
    auto replaced = std::make_shared<std::string>();
    return [status = std::move(status), replaced](const std::optional<std::string>& text) {
        if (!text) {
            status->set_status(*replaced);
            return;
        }
        log::get(log::MAIN).info("{}", *text);
        *replaced = status->snapshot().message;
        status->set_status(*text);
    };
}

}  // namespace vdk
