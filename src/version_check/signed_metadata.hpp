#pragma once
// What a signed manifest says about itself against rollback and freeze: an
// integer "serial" that never goes down, and an optional "expires" time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vdk {

// The manifest's serial when the manifest may be used: the serial is present
// and not lower than `highest_accepted` (an equal one is the same release
// again), and "expires", when given, is an RFC 3339 time after `now`. The
// error is the reason ("serial 17 is older than 42", "expired at ...").
// `manifest` must already have been decoded as a manifest.
std::expected<std::uint64_t, std::string> check_signed_metadata(std::string_view manifest,
                                                                std::optional<std::uint64_t> highest_accepted,
                                                                std::chrono::sys_seconds now);

// The "launcherSerial" a signed version.json names: the serial of the
// launcher manifest published with it, below which a launcher manifest is a
// rollback. Nothing when absent or null; an error when it is no unsigned
// integer. `manifest` must already have been decoded as a manifest.
std::expected<std::optional<std::uint64_t>, std::string> named_launcher_serial(std::string_view manifest);

// Whether a launcher manifest accepted with `serial` may be used beside a
// release manifest that names `named` (named_launcher_serial); the error is
// the reason ("serial 100 is older than 200, which version.json names").
std::expected<void, std::string> check_launcher_serial(std::optional<std::uint64_t> serial,
                                                       std::optional<std::uint64_t> named);

// Raises `recorded` to `accepted`; true when it changed (the state must then
// be saved).
bool raise_serial(std::optional<std::uint64_t>& recorded, std::optional<std::uint64_t> accepted);

}  // namespace vdk
