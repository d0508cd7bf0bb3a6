/*
 * Overrides an environment variable for an object's lifetime, then restores the saved value, or
 * unsets the variable if it had none. Objects for the same variable must end in reverse order, as
 * nested scopes do.
 */
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace vdk::test {

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        // Copied at once, because the setenv that follows may invalidate getenv's pointer.
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace vdk::test
