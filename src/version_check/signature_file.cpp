/*
 * Converts signature files between JSON text and a list of key id and signature pairs. Reading
 * stops at the first error and returns it, so one malformed entry rejects the whole file. Whether
 * an id is hexadecimal or a signature is base64 is not examined here.
 */
#include "version_check/signature_file.hpp"

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace vdk {

using nlohmann::json;

std::expected<std::vector<ManifestSignature>, std::string> parse_signature_file(std::string_view text) {
    auto doc = StrictJson::parse(text);
    if (!doc) return std::unexpected(doc.error());
    auto record = JsonRecord::of(*doc, doc->root(), "signature file");
    if (!record) return std::unexpected(record.error());
    auto list = record->required("signatures", json::value_t::array);
    if (!list) return std::unexpected(list.error());
    std::vector<ManifestSignature> signatures;
    // An empty array is accepted and gives an empty list, which ReleaseTrust::check_signature then
    // refuses for want of a valid signature.
    for (const json& element : list->get()) {
        auto entry = JsonRecord::of(*doc, element, "signature");
        if (!entry) return std::unexpected(entry.error());
        auto keyid = entry->required_string("keyid");
        if (!keyid) return std::unexpected(keyid.error());
        auto sig = entry->required_string("sig");
        if (!sig) return std::unexpected(sig.error());
        signatures.push_back({std::move(*keyid), std::move(*sig)});
    }
    return signatures;
}

std::string render_signature_file(const std::vector<ManifestSignature>& signatures) {
    // Made an array explicitly, so that an empty list is written as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& signature : signatures) list.push_back({{"keyid", signature.keyid}, {"sig", signature.sig}});
    const nlohmann::ordered_json file = {{"signatures", std::move(list)}};
    return file.dump(2) + "\n";
}

}  // namespace vdk
