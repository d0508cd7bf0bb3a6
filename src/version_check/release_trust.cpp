#include "version_check/release_trust.hpp"

#include "common/base64.hpp"
#include "version_check/signature_file.hpp"

namespace vdk {

ReleaseTrust ReleaseTrust::from_pems(std::span<const std::string_view> pems) {
    ReleaseTrust trust;
    trust.enabled_ = !pems.empty();
    for (std::size_t i = 0; i < pems.size(); ++i) {
        auto key = ReleaseKey::from_pem(pems[i]);
        if (!key) {
            trust.unusable_ = "built-in release key " + std::to_string(i + 1) + " is unusable: " + key.error();
            trust.keys_.clear();
            break;
        }
        trust.keys_.push_back(std::move(*key));
    }
    return trust;
}

std::expected<std::string, std::string> ReleaseTrust::check_signature(std::string_view manifest,
                                                               std::string_view signature_file) const {
    if (unusable_) return std::unexpected(*unusable_);
    auto signatures = parse_signature_file(signature_file);
    if (!signatures) return std::unexpected("unreadable signature file: " + signatures.error());
    for (const ManifestSignature& signature : *signatures) {
        for (const ReleaseKey& key : keys_) {
            if (signature.keyid != key.id()) continue;
            const auto bytes = base64_decode(signature.sig);
            if (bytes && key.verifies(manifest, *bytes)) return key.id();
        }
    }
    return std::unexpected(std::string("no valid signature by a trusted key"));
}

}  // namespace vdk
