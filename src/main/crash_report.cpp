#include "main/crash_report.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.hpp"

namespace vdk {

void print_error(const std::string& message) {
    const std::string line = "ERROR: " + message + "\n";
    std::fflush(stderr);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string crash_message(const std::exception_ptr& failure) {
    try {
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
