#pragma once
// The install's own random id, which places it in a staged rollout. It stays
// on this machine: no request carries it and the log shows its first eight
// digits at most.
#include <string>
#include <string_view>

#include "config/local_state.hpp"

namespace vdk {

// 32 lowercase hexadecimal digits.
bool is_install_id(std::string_view text);

// A fresh id from 16 bytes of the kernel's random source.
std::string make_install_id();

// The recorded id, or a new one put into `state` when there is none or the
// recorded one is malformed (that one with a WARN). `created` tells the
// caller that the state must be saved.
struct InstallIdUse {
    std::string id;
    bool created = false;
};
InstallIdUse ensure_install_id(LocalState& state);

}  // namespace vdk
