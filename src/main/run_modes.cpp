/*
 * Runs the update flow on a detached thread and follows it through the shared status record,
 * either in a window or by polling. The flow's coroutine runs on an io_context owned by that
 * thread, and an exception leaving it is printed and stored as the record's error.
 */
#include "main/run_modes.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "assets/logo.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "main/crash_report.hpp"
#include "flow/update_flow.hpp"
#include "ui/window.hpp"

namespace vdk {

namespace {

void run_flow(const SharedStatus& status) {
    std::unique_ptr<asio::io_context> runtime;
    try {
        runtime = std::make_unique<asio::io_context>(1);
    } catch (const std::exception& e) {
        throw Fatal(std::string("Cannot create the async runtime: ") + e.what());
    }
    std::exception_ptr failure;
    asio::co_spawn(*runtime, update_and_launch(status),
                   [&failure](std::exception_ptr e) { failure = e; });
    // Blocks until the coroutine has finished and its handler has run, so the handler's reference
    // to the local failure stays valid.
    runtime->run();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void start_flow_thread(const SharedStatus& status) {
    try {
        // The captured copy of the shared pointer keeps the record alive for the detached thread,
        // even after the caller drops its own.
        std::thread([status] {
            try {
                run_flow(status);
            } catch (...) {
                // Only this thread ends; the readers learn of it through the
                // status so they do not wait for ever.
                const std::string message = crash_message(std::current_exception());
                print_error(message);
                status->set_error(message);
            }
        }).detach();
    } catch (const std::system_error& e) {
        throw Fatal(std::string("Cannot start the update thread: ") + e.what());
    }
}

std::expected<void, std::string> run_ui(const SharedStatus& status) {
    log::get(log::MAIN).info("Opening OpenGL window...");
    auto result = run_window(status, logo_png());
    if (!result) log::get(log::MAIN).warn("OpenGL window failed: {}", result.error());
    return result;
}

void run_headless(const SharedStatus& status) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const LauncherStatus now = status->snapshot();
        // Error is tested before done, so a run with both is still reported; a poisoned record
        // shows done without an error and ends quietly.
        if (now.error) {
            print_error("Update failed: " + *now.error);
            return;
        }
        if (now.done) return;
    }
}

}  // namespace vdk
