#pragma once
// For decoders that fill a record field by field from results that may be
// errors: VDK_TRY_ASSIGN(state.version, record->required_string("version"))
// assigns the value, or returns its error from the enclosing function (one
// returning std::expected with the same error type).
#include <expected>
#include <utility>

#define VDK_TRY_ASSIGN(target, expression)                                    \
    do {                                                                      \
        auto vdk_value = (expression);                                        \
        if (!vdk_value) return std::unexpected(std::move(vdk_value).error()); \
        (target) = std::move(*vdk_value);                                     \
    } while (false)
