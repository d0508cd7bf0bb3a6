#pragma once
// Which manifests count: with release keys built in, only those carrying a
// valid signature by one of them. Without keys nothing is checked (and no
// signature is fetched), so such a launcher behaves as one without signing.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "version_check/release_key.hpp"

namespace vdk {

class ReleaseTrust {
public:
    // No keys: checking is off.
    ReleaseTrust() = default;
    // A key that cannot be used does not switch checking off: every manifest
    // is then refused, naming the unusable key, rather than taken unsigned.
    static ReleaseTrust from_pems(std::span<const std::string_view> pems);

    bool enabled() const { return enabled_; }

    // The id of the key whose signature in `signature_file` verifies over
    // exactly `manifest`; one is enough. The error is the reason ("no valid
    // signature by a trusted key").
    std::expected<std::string, std::string> check_signature(std::string_view manifest,
                                                            std::string_view signature_file) const;

private:
    bool enabled_ = false;
    std::vector<ReleaseKey> keys_;
    std::optional<std::string> unusable_;
};

}  // namespace vdk
