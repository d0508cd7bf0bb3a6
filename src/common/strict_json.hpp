#pragma once
// Strict JSON reading for the state file and the manifests: exactly one value,
// no byte-order mark, nothing after it, and every key that an object repeats
// remembered with its earlier values, so a record can refuse a repeated field
// while a map-like object (components by id, platforms) decodes every
// occurrence and lets the later member win.
#include <expected>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vdk {

class StrictJson {
public:
    // Error: the parser's text.
    static std::expected<StrictJson, std::string> parse(std::string_view text);

    const nlohmann::json& root() const { return *root_; }
    bool key_repeated(const nlohmann::json& object, const std::string& key) const;

    // Every member of a map-like object, each occurrence of a repeated key
    // included (earlier ones first), so a decoder checks them all and a later
    // valid member replaces an earlier one simply by being assigned last.
    std::vector<std::pair<std::string, const nlohmann::json*>> members(const nlohmann::json& object) const;

private:
    using Replaced = std::map<std::string, std::vector<nlohmann::json>>;

    std::unique_ptr<nlohmann::json> root_;  // stable address: repeats are keyed by object storage
    // Values that a repeated key displaced, in document order. Keeping them
    // also keeps their storage alive, so no later object reuses its address.
    std::map<const nlohmann::json::object_t*, Replaced> replaced_;

    friend class StrictJsonBuilder;
};

}  // namespace vdk

namespace vdk {

// Typed access to one record (a JSON object with fixed keys) of a StrictJson
// document. Each getter fails when the key is repeated in the record or its
// value has the wrong type; "required" getters also fail when it is missing,
// "optional" ones read a missing key or null as absent.
class JsonRecord {
public:
    // Fails unless `value` is an object.
    static std::expected<JsonRecord, std::string> of(const StrictJson& doc,
                                                     const nlohmann::json& value,
                                                     std::string_view what);

    std::expected<std::string, std::string> required_string(const std::string& key) const;
    std::expected<std::optional<std::string>, std::string> optional_string(const std::string& key) const;
    std::expected<std::optional<bool>, std::string> optional_bool(const std::string& key) const;
    // An unsigned integer token: no sign, fraction or exponent, within 64 bits.
    std::expected<std::uint64_t, std::string> required_u64(const std::string& key) const;
    std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const std::string& key) const;
    std::expected<std::reference_wrapper<const nlohmann::json>, std::string> required(
        const std::string& key, nlohmann::json::value_t type) const;
    // A member of any type; nullptr when missing or null.
    std::expected<const nlohmann::json*, std::string> optional_member(const std::string& key) const;

private:
    JsonRecord(const StrictJson& doc, const nlohmann::json& value) : doc_(doc), value_(value) {}
    // The member, nullptr when missing, or an error when it is repeated.
    std::expected<const nlohmann::json*, std::string> find(const std::string& key) const;

    const StrictJson& doc_;
    const nlohmann::json& value_;
};

}  // namespace vdk
