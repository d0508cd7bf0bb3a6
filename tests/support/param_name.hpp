#pragma once
// Names for the rows of parameterized tables. ctest registers each row under
// its name, so a name must be readable, the same in every build (`ctest -R`,
// timing records) and made only of what a test name may hold.
#include <string>
#include <string_view>

namespace vdk::test {

// `text` with every character outside [A-Za-z0-9_] turned into '_'.
inline std::string param_name(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) c = '_';
    }
    return name;
}

// The name generator of tables whose rows carry their name in `name`.
inline constexpr auto by_name = [](const auto& info) { return param_name(info.param.name); };
// The name generator of tables whose rows are the names themselves.
inline constexpr auto by_value = [](const auto& info) { return param_name(info.param); };

}  // namespace vdk::test
