#pragma once
// The signature file published beside a manifest ("version.json.sig"):
//   {"signatures": [{"keyid": "<64 hex>", "sig": "<base64 of 64 bytes>"}]}
// one entry per signing key.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vdk {

struct ManifestSignature {
    std::string keyid;
    std::string sig;  // base64, as written in the file
    bool operator==(const ManifestSignature&) const = default;
};

// Strict like the manifests: required keys once each, of their types.
std::expected<std::vector<ManifestSignature>, std::string> parse_signature_file(std::string_view text);

std::string render_signature_file(const std::vector<ManifestSignature>& signatures);

}  // namespace vdk
