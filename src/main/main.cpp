// The launcher's entry point: log, crash hook, status record, the flow on its
// own thread, then the window (or, without one, the headless wait).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.hpp"
#include "config/paths.hpp"
#include "config/self_check.hpp"
#include "main/crash_report.hpp"
#include "main/logging.hpp"
#include "main/run_modes.hpp"
#include "status/status.hpp"

namespace {

// Ends the process without running static destructors: the flow's thread may
// still be using libraries that those destructors would pull away from it.
[[noreturn]] void finish(int exit_status) {
    std::fflush(nullptr);
    ::_exit(exit_status);
}

}  // namespace

int main() {
    // Asked by a running launcher whether this one runs here at all: the
    // answer comes before the log, the state or anything else is touched.
    if (std::getenv(std::string(vdk::SELF_CHECK_VARIABLE).c_str()) != nullptr) {
        std::puts(vdk::self_check_answer().c_str());
        finish(0);
    }
    try {
        vdk::make_home_absolute();
        vdk::init_logging();
        vdk::install_crash_hook();
        auto status = vdk::make_shared_status();
        vdk::start_flow_thread(status);

        auto& log = vdk::log::get(vdk::log::MAIN);
        log.info("Starting UI...");
        auto ui = vdk::run_ui(status);
        if (ui) {
            log.info("UI closed normally");
            finish(0);
        }
        log.error("UI failed: {}", ui.error());
        log.warn("Falling back to headless mode...");
        vdk::run_headless(status);
        finish(0);
    } catch (...) {
        vdk::print_error(vdk::crash_message(std::current_exception()));
        finish(101);
    }
}
