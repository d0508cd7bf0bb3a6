/*
 * Turns a captured exception into text and writes it to standard error; the terminate handler
 * chains the two steps and exits with 101 without running static destructors.
 */
#include "main/crash_report.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.hpp"
#include "common/write_all.hpp"

namespace vdk {

void print_error(const std::string& message) {
    const std::string line = "ERROR: " + message + "\n";
    // Sends out text still buffered in stderr first, so messages keep their order.
    std::fflush(stderr);
    (void)write_all(STDERR_FILENO, line.data(), line.size());
}

std::string crash_message(const std::exception_ptr& failure) {
    try {
        // Rethrowing gives the catch clauses the real type; a null pointer skips it and reaches
        // the last return.
        if (failure) std::rethrow_exception(failure);
    } catch (const Fatal& fatal) {
        return "Launcher crashed: " + describe(fatal);
    } catch (const std::exception& e) {
        return std::string("Launcher crashed: <unknown location>:0:0: ") + e.what();
    } catch (...) {
    }
    return "Launcher crashed: <unknown location>:0:0: unknown failure";
}

void install_crash_hook() {
    std::set_terminate([] {
        print_error(crash_message(std::current_exception()));
        std::_Exit(101);
    });
}

}  // namespace vdk
