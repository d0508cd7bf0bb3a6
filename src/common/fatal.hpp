#pragma once
// Unrecoverable failures: the one exception type that is allowed to travel.
// It remembers where it was raised so the crash report can name the place.
#include <source_location>
#include <stdexcept>
#include <string>

namespace vdk {

class Fatal : public std::runtime_error {
public:
    explicit Fatal(const std::string& message,
                   std::source_location where = std::source_location::current());
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

// "file:line:column: message", the description a crash report carries.
std::string describe(const Fatal& failure);

}  // namespace vdk
