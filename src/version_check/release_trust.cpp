/*
 * Turns a list of PEM release keys and a threshold into a verdict on a manifest's signature file.
 * Building never fails outright: a bad key or a threshold out of reach is stored as a reason, and
 * later checks return that reason before reading their input. Otherwise the check walks the file's
 * entries, picks the key by id and collects distinct verified ids until the threshold is met.
 */
#include "version_check/release_trust.hpp"

#include <algorithm>

#include "common/base64.hpp"
#include "version_check/signature_file.hpp"

namespace vdk {

namespace {

bool counted(const std::vector<std::string>& signers, const std::string& id) {
    return std::ranges::find(signers, id) != signers.end();
}

}  // namespace

ReleaseTrust ReleaseTrust::from_pems(std::span<const std::string_view> pems, std::size_t threshold) {
    ReleaseTrust trust;
    // Set before any key is read, so the early return for a bad key still leaves checking on.
    trust.enabled_ = !pems.empty();
    // Zero signatures would vouch for anything: at least one is required.
    trust.threshold_ = std::max<std::size_t>(threshold, 1);
    std::vector<std::string> distinct;
    for (std::size_t i = 0; i < pems.size(); ++i) {
        auto key = ReleaseKey::from_pem(pems[i]);
        if (!key) {
            trust.unusable_ = "built-in release key " + std::to_string(i + 1) + " is unusable: " + key.error();
            trust.keys_.clear();
            return trust;
        }
        // The id is read here because the next line moves the key away.
        if (!counted(distinct, key->id())) distinct.push_back(key->id());
        trust.keys_.push_back(std::move(*key));
    }
    // A key listed twice still counts once, so two signatures by one stolen
    // key can never pass for two keys agreeing.
    if (trust.enabled_ && trust.threshold_ > distinct.size()) {
        trust.unusable_ = "release threshold " + std::to_string(trust.threshold_) + " exceeds the " +
                          std::to_string(distinct.size()) + " distinct built-in keys";
        trust.keys_.clear();
    }
    return trust;
}

std::expected<std::vector<std::string>, std::string> ReleaseTrust::check_signature(
    std::string_view manifest, std::string_view signature_file) const {
    if (unusable_) return std::unexpected(*unusable_);
    auto signatures = parse_signature_file(signature_file);
    if (!signatures) return std::unexpected("unreadable signature file: " + signatures.error());
    std::vector<std::string> signers;
    for (const ManifestSignature& signature : *signatures) {
        // Only verified ids are counted, so after a failed entry a later one with the same id is
        // still tried. With threshold 2, valid entries by A, A and B give A and B.
        if (counted(signers, signature.keyid)) continue;
        for (const ReleaseKey& key : keys_) {
            if (signature.keyid != key.id()) continue;
            // Text that does not decode costs only this entry; the others can still reach the
            // threshold.
            const auto bytes = base64_decode(signature.sig);
            if (bytes && key.verifies(manifest, *bytes)) {
                signers.push_back(key.id());
                break;
            }
        }
        if (signers.size() == threshold_) return signers;
    }
    if (signers.empty()) return std::unexpected(std::string("no valid signature by a trusted key"));
    return std::unexpected("signed by " + std::to_string(signers.size()) +
                           (signers.size() == 1 ? " trusted key, " : " trusted keys, ") + std::to_string(threshold_) +
                           " required");
}

}  // namespace vdk
