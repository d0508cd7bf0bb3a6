#pragma once
// The public keys a release must be signed with, chosen when the launcher is
// built (VDK_RELEASE_KEYS). Each executable links the small generated library
// that defines this, so one source tree builds launchers that trust different
// keys, or none: an empty list means manifests are taken unsigned.
#include <span>
#include <string_view>

namespace vdk {

// PEM texts ("-----BEGIN PUBLIC KEY-----"), in the order they were given.
std::span<const std::string_view> built_in_release_keys();

}  // namespace vdk
