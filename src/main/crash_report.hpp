#pragma once
#include <exception>
#include <string>

namespace vdk {

// "ERROR: " + message + newline on standard error: the only way the launcher
// itself writes to the console.
void print_error(const std::string& message);

// "Launcher crashed: " + the failure's description (file:line:column: message).
std::string crash_message(const std::exception_ptr& failure);

// Reports an unrecoverable failure escaping any thread and ends the process
// with status 101.
void install_crash_hook();

}  // namespace vdk
