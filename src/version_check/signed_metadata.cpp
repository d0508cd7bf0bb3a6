#include "version_check/signed_metadata.hpp"

#include "common/rfc3339.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"

namespace vdk {

std::expected<std::uint64_t, std::string> check_signed_metadata(std::string_view manifest,
                                                                std::optional<std::uint64_t> highest_accepted,
                                                                std::chrono::sys_seconds now) {
    auto doc = StrictJson::parse(manifest);
    if (!doc) return std::unexpected(doc.error());
    auto record = JsonRecord::of(*doc, doc->root(), "manifest");
    if (!record) return std::unexpected(record.error());
    auto serial = record->optional_u64("serial");
    if (!serial) return std::unexpected(serial.error());
    // The outer result carries a read error, the inner optional an absent serial; both refuse the
    // manifest.
    if (!*serial) return std::unexpected(std::string("signed manifest has no serial"));
    if (highest_accepted && **serial < *highest_accepted) {
        return std::unexpected("serial " + std::to_string(**serial) + " is older than " +
                               std::to_string(*highest_accepted));
    }
    auto expires = record->optional_string("expires");
    if (!expires) return std::unexpected(expires.error());
    if (*expires) {
        const auto when = parse_rfc3339(**expires);
        if (!when) return std::unexpected("expires \"" + to_valid_utf8(**expires) + "\" is not an RFC 3339 time");
        // A manifest expiring in this very second is already refused.
        if (*when <= now) return std::unexpected("expired at " + to_valid_utf8(**expires));
    }
    return **serial;
}

std::expected<std::optional<std::uint64_t>, std::string> named_launcher_serial(std::string_view manifest) {
    auto doc = StrictJson::parse(manifest);
    if (!doc) return std::unexpected(doc.error());
    auto record = JsonRecord::of(*doc, doc->root(), "manifest");
    if (!record) return std::unexpected(record.error());
    return record->optional_u64("launcherSerial");
}

std::expected<void, std::string> check_launcher_serial(std::optional<std::uint64_t> serial,
                                                       std::optional<std::uint64_t> named) {
    if (!named || (serial && *serial >= *named)) return {};
    return std::unexpected("serial " + (serial ? std::to_string(*serial) : std::string("none")) +
                           " is older than " + std::to_string(*named) + ", which version.json names");
}

bool raise_serial(std::optional<std::uint64_t>& recorded, std::optional<std::uint64_t> accepted) {
    // With 42 recorded, 17 or 42 changes nothing and 43 is stored; with nothing recorded, even 0
    // is. An absent serial never clears the record.
    if (!accepted || (recorded && *recorded >= *accepted)) return false;
    recorded = accepted;
    return true;
}

}  // namespace vdk
