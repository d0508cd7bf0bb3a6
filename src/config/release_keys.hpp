#pragma once
// The public keys a release must be signed with, chosen when the launcher is
// built (VDK_RELEASE_KEYS), and how many of them must have signed it
// (VDK_RELEASE_THRESHOLD). Each executable links the small generated library
// that defines these, so one source tree builds launchers that trust
// different keys, or none: an empty list means manifests are taken unsigned.
#include <cstddef>
#include <span>
#include <string_view>

namespace vdk {

// PEM texts ("-----BEGIN PUBLIC KEY-----"), in the order they were given.
std::span<const std::string_view> built_in_release_keys();

// How many distinct keys of that list must each have signed a manifest: at
// least 1 and, with keys, at most their number (the build refuses others).
std::size_t built_in_release_threshold();

}  // namespace vdk
