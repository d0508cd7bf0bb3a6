#pragma once
// How far a manifest's `size` is believed. Signed, it is the publisher's word
// and bounds the body exactly: more can never verify, so it is cut off at
// once. Unsigned, it is only what the server says about itself, and a
// server's mistake there must not fail a download the digest would accept:
// it is never compared with the body.
#include <cstdint>
#include <optional>

namespace vdk {

// The `size_limit` to hand to download_file: `size` in a launcher built with
// release keys (`keyed`), when the manifest gives one (not 0); none otherwise.
std::optional<std::uint64_t> signed_size_limit(bool keyed, std::uint64_t size);

}  // namespace vdk
