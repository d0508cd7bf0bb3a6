#pragma once
// state.json as a start finds it. Anything but a regular file at its name (a
// folder, a FIFO, a device, a link) is no state the launcher wrote, and a
// folder there would refuse every save, so that every start downloaded
// everything again: it is moved aside, kept for whoever made it, and a fresh
// file takes its place.
#include <chrono>
#include <filesystem>

#include "config/local_state.hpp"

namespace vdk {

// The state at `state_file` (load_local_state). What stands there and is
// not a regular file is first renamed to "state.json.broken-<UTC time>"
// beside it (logged at WARN), and the default state is saved in its place.
LocalState load_or_renew_state(const std::filesystem::path& state_file, SignedSerials serials);

// The name the odd file at `state_file` gets: "<name>.broken-20270103T053135Z",
// with "-2", "-3" ... added when that name is taken.
std::filesystem::path broken_state_name(const std::filesystem::path& state_file,
                                        std::chrono::system_clock::time_point now);

}  // namespace vdk
