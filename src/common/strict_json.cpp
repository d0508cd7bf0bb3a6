/*
 * Parses JSON while keeping track of repeated keys, and reads typed fields out of the result.
 * StrictJson::parse drives the library's SAX parser into StrictJsonBuilder, which builds the tree
 * and files each displaced value in replaced_ under its object's storage address and key.
 * JsonRecord wraps one object of that tree, and its getters go through find, which refuses a
 * repeated key. Pointers and references handed out lead into the document, which must outlive
 * them.
 */
#include "common/strict_json.hpp"

#include <memory>
#include <vector>

namespace vdk {

using nlohmann::json;

// Builds the document through the SAX interface, which (unlike the DOM parser)
// sees every key before a repeat overwrites the earlier member.
class StrictJsonBuilder : public nlohmann::json_sax<json> {
public:
    explicit StrictJsonBuilder(StrictJson& out) : out_(out) {}

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    // The parser hands strings over by mutable reference, so the text is moved, not copied.
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        json& object = *stack_.back();
        auto& members = object.get_ref<json::object_t&>();
        // Decided while the object still holds the earlier value; place uses the answer once the
        // new value arrives.
        pending_repeat_ = members.contains(k);
        pending_key_ = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // Keeps the library's message for parse to return; the false below stops the parser.
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Places a value where the parser currently is and returns its address.
    json* place(json&& value) {
        // With no container open, the value is the document itself.
        if (stack_.empty()) {
            *out_.root_ = std::move(value);
            return out_.root_.get();
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            // Growth may move earlier elements, but those are already closed, so no pointer in
            // stack_ goes stale.
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A new key gets a null slot here; a repeated one yields the earlier value.
        json& slot = parent[pending_key_];
        // {"a":1,"a":2,"a":3} ends with 3 in the object and 1, 2 in replaced_, in that order.
        if (pending_repeat_) {
            // Moving a value keeps its object storage, so repeats recorded
            // inside the displaced value still find it.
            out_.replaced_[&parent.get_ref<json::object_t&>()][pending_key_].push_back(std::move(slot));
            pending_repeat_ = false;
        }
        slot = std::move(value);
        return &slot;
    }
    bool put(json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(json&& container) {
        // The container goes into the tree while still empty and is filled through this pointer,
        // so close has nothing to copy.
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    StrictJson& out_;
    // The open containers, outermost first; the next value belongs to the last one.
    std::vector<json*> stack_;
    // One key is enough for all depths: a nested container is placed under it before its own first
    // key arrives.
    std::string pending_key_;
    bool pending_repeat_ = false;
    std::string error_;
};

std::expected<StrictJson, std::string> StrictJson::parse(std::string_view text) {
    // The library skips a byte-order mark on its own; a document that starts
    // with one is not plain JSON text here.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the value");
    StrictJson result;
    // The root sits on the heap, so moving the StrictJson to the caller leaves it at its address.
    result.root_ = std::make_unique<json>();
    StrictJsonBuilder builder(result);
    // The final true demands the end of the text after the value, so "{} 1" is an error.
    const bool ok = json::sax_parse(text, &builder, json::input_format_t::json, true);
    if (!ok) return std::unexpected(builder.error().empty() ? "invalid JSON" : builder.error());
    return result;
}

bool StrictJson::key_repeated(const json& object, const std::string& key) const {
    if (!object.is_object()) return false;
    // The lookup is by address: `object` must be the one inside this document, as a copy has other
    // storage and would seem free of repeats.
    auto found = replaced_.find(&object.get_ref<const json::object_t&>());
    return found != replaced_.end() && found->second.contains(key);
}

std::vector<std::pair<std::string, const json*>> StrictJson::members(const json& object) const {
    std::vector<std::pair<std::string, const json*>> result;
    if (!object.is_object()) return result;
    auto found = replaced_.find(&object.get_ref<const json::object_t&>());
    for (const auto& [key, value] : object.items()) {
        if (found != replaced_.end()) {
            if (auto earlier = found->second.find(key); earlier != found->second.end()) {
                // Earlier values precede the surviving one: {"a":1,"a":2} lists "a" with 1, then
                // "a" with 2.
                for (const json& old : earlier->second) result.emplace_back(key, &old);
            }
        }
        result.emplace_back(key, &value);
    }
    return result;
}

}  // namespace vdk

namespace vdk {

namespace {

const char* type_name(json::value_t type) {
    switch (type) {
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a string";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::null: return "null";
        case json::value_t::number_unsigned: return "an unsigned integer";
        case json::value_t::number_integer: return "an integer";
        case json::value_t::number_float: return "a number";
        default: return "a value";
    }
}

std::string wrong_type(const std::string& key, const json& found, json::value_t wanted) {
    // A string under "size" gives: invalid type for `size`: a string, expected an unsigned
    // integer.
    return "invalid type for `" + key + "`: " + type_name(found.type()) + ", expected " + type_name(wanted);
}

}  // namespace

std::expected<JsonRecord, std::string> JsonRecord::of(const StrictJson& doc, const json& value,
                                                      std::string_view what) {
    // Only the outer type is checked here; each field is checked when its getter is called.
    if (!value.is_object()) {
        return std::unexpected("invalid type for " + std::string(what) + ": " + type_name(value.type()) +
                               ", expected an object");
    }
    return JsonRecord(doc, value);
}

std::expected<const json*, std::string> JsonRecord::find(const std::string& key) const {
    // Asked before the lookup, because the tree holds just the last value and would silently let
    // it win.
    if (doc_.key_repeated(value_, key)) return std::unexpected("duplicate field `" + key + "`");
    auto it = value_.find(key);
    // An absent key is a null pointer, not an error, whereas a JSON null is a valid pointer to a
    // null value.
    return it == value_.end() ? nullptr : &*it;
}

std::expected<std::reference_wrapper<const json>, std::string> JsonRecord::required(
    const std::string& key, json::value_t type) const {
    auto found = find(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::unexpected("missing field `" + key + "`");
    // The types must be identical, so a null does not satisfy a required field.
    if ((*found)->type() != type) return std::unexpected(wrong_type(key, **found, type));
    return std::cref(**found);
}

std::expected<const json*, std::string> JsonRecord::optional_member(const std::string& key) const {
    auto found = find(key);
    if (!found) return std::unexpected(found.error());
    // An explicit null counts as absent; other values are returned with their type unchecked.
    if (*found == nullptr || (*found)->is_null()) return nullptr;
    return *found;
}

std::expected<std::string, std::string> JsonRecord::required_string(const std::string& key) const {
    auto value = required(key, json::value_t::string);
    if (!value) return std::unexpected(value.error());
    return value->get().get<std::string>();
}

std::expected<std::optional<std::string>, std::string> JsonRecord::optional_string(
    const std::string& key) const {
    auto found = find(key);
    if (!found) return std::unexpected(found.error());
    // Missing and null both give an empty optional inside a successful result, which callers must
    // tell apart from the error cases around it.
    if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>{};
    if (!(*found)->is_string()) return std::unexpected(wrong_type(key, **found, json::value_t::string));
    return std::optional<std::string>((*found)->get<std::string>());
}

std::expected<std::optional<bool>, std::string> JsonRecord::optional_bool(const std::string& key) const {
    auto found = find(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<bool>{};
    // Nothing is converted: the number 1 and the string "true" are both refused.
    if (!(*found)->is_boolean()) return std::unexpected(wrong_type(key, **found, json::value_t::boolean));
    return std::optional<bool>((*found)->get<bool>());
}

std::expected<std::uint64_t, std::string> JsonRecord::required_u64(const std::string& key) const {
    // The parser reports a non-negative integer token that fits 64 bits as
    // unsigned; a sign, fraction, exponent or overflow yields another type.
    auto value = required(key, json::value_t::number_unsigned);
    if (!value) return std::unexpected(value.error());
    return value->get().get<std::uint64_t>();
}

std::expected<std::optional<std::uint64_t>, std::string> JsonRecord::optional_u64(const std::string& key) const {
    auto found = find(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<std::uint64_t>{};
    // The same strictness as required_u64: 5 passes, while -5 and 5.0 are refused.
    if (!(*found)->is_number_unsigned()) {
        return std::unexpected(wrong_type(key, **found, json::value_t::number_unsigned));
    }
    return std::optional<std::uint64_t>((*found)->get<std::uint64_t>());
}

}  // namespace vdk
