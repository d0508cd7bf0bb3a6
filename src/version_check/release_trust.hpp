#pragma once
// Which manifests count: with release keys built in, only those carrying
// valid signatures by as many distinct ones as the build's threshold asks.
// Without keys nothing is checked (and no signature is fetched), so such a
// launcher behaves as one without signing.
#include <cstddef>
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
    // A key that cannot be used, or a threshold the distinct keys cannot
    // meet, does not switch checking off: every manifest is then refused,
    // naming the reason, rather than taken unsigned.
    static ReleaseTrust from_pems(std::span<const std::string_view> pems, std::size_t threshold = 1);

    bool enabled() const { return enabled_; }

    // The ids of the first `threshold` distinct keys whose signatures in
    // `signature_file` verify over exactly `manifest`, in the file's order.
    // The error is the reason ("no valid signature by a trusted key",
    // "signed by 1 trusted key, 2 required").
    std::expected<std::vector<std::string>, std::string> check_signature(std::string_view manifest,
                                                                         std::string_view signature_file) const;

private:
    bool enabled_ = false;
    std::size_t threshold_ = 1;
    std::vector<ReleaseKey> keys_;
    std::optional<std::string> unusable_;
};

}  // namespace vdk
