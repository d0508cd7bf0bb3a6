/*
 * Translates between the text of delta.json and a DeltaDescription, in both directions. Reading
 * runs StrictJson over the text, checks the tree digest and the removed names, then passes each
 * record of "files" through decode_item, which hands its "from" to decode_source. Each step
 * returns a std::expected and the first error ends the reading, so a caller gets a complete
 * description or a message. Writing puts out the keys that the reading demands.
 */
#include "incremental/delta_description.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "common/try_assign.hpp"

namespace vdk {

using nlohmann::json;

namespace {

// The nine permission bits with set-user-ID, set-group-ID and sticky. The largest mode taken is
// therefore 4095; 4096 is refused.
constexpr std::uint64_t MODE_BITS = 07777;

template <class T>
using Result = std::expected<T, std::string>;

// Takes the Result of a read so that it can wrap the call directly: a read error passes through as
// it is, and only a name that was read is checked.
Result<std::string> plain_path(Result<std::string> name, std::string_view what) {
    if (!name) return name;
    if (!is_plain_path(*name)) return std::unexpected(std::string(what) + " \"" + *name + "\" is not a plain relative path");
    return name;
}

Result<std::string> entry_name(Result<std::string> name) {
    if (!name) return name;
    // The two reserved names hold the delta's own records, so a file whose content would come from
    // them is refused here.
    if (name->empty() || *name == DELTA_DESCRIPTION_NAME || *name == TREE_LISTING_NAME) return std::unexpected("entry \"" + *name + "\" cannot hold content");
    return name;
}

Result<DeltaSource> decode_source(const StrictJson& doc, const json& value, const std::string& name) {
    auto record = JsonRecord::of(doc, value, "from");
    if (!record) return std::unexpected(record.error());
    // Each test counts 0 or 1: a record with both "reuse" and "add" comes to 2, an empty one to 0,
    // and both are refused. The branches below can then look at one key without hiding another.
    const int ways = int(value.contains("reuse")) + int(value.contains("patch")) + int(value.contains("add"));
    if (ways != 1) return std::unexpected("file \"" + name + "\" needs exactly one of reuse, patch and add");
    DeltaSource source;
    if (value.contains("reuse")) {
        if (value.contains("base")) return std::unexpected("file \"" + name + "\": a reused file has no base");
        source.way = DeltaSource::Way::Reuse;
        VDK_TRY_ASSIGN(source.old_path, plain_path(record->required_string("reuse"), "reused path"));
    } else if (value.contains("patch")) {
        source.way = DeltaSource::Way::Patch;
        VDK_TRY_ASSIGN(source.entry, entry_name(record->required_string("patch")));
        VDK_TRY_ASSIGN(source.old_path, plain_path(record->required_string("base"), "base"));
    } else {
        if (value.contains("base")) return std::unexpected("file \"" + name + "\": an added file has no base");
        source.way = DeltaSource::Way::Add;
        VDK_TRY_ASSIGN(source.entry, entry_name(record->required_string("add")));
    }
    return source;
}

Result<DeltaItem> decode_item(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "file");
    if (!record) return std::unexpected(record.error());
    DeltaItem item;
    std::string kind_text;
    std::optional<std::uint64_t> mode;
    std::optional<std::string> target;
    const json* from = nullptr;
    VDK_TRY_ASSIGN(item.name, plain_path(record->required_string("name"), "name"));
    VDK_TRY_ASSIGN(kind_text, record->required_string("kind"));
    const auto kind = tree_kind_named(kind_text);
    if (!kind) return std::unexpected("\"" + item.name + "\" has the unknown kind \"" + kind_text + "\"");
    item.kind = *kind;
    // "mode" is always written, null when nothing is recorded.
    if (!value.contains("mode")) return std::unexpected("missing field `mode`");
    VDK_TRY_ASSIGN(mode, record->optional_u64("mode"));
    // Checked at 64 bits, before the cast: mode_t is narrower on common platforms, and a large
    // number cut down by the cast could pass for a valid mode.
    if (mode && *mode > MODE_BITS) return std::unexpected("\"" + item.name + "\" has a bad mode");
    if (mode) item.mode = static_cast<mode_t>(*mode);
    VDK_TRY_ASSIGN(target, record->optional_string("target"));
    VDK_TRY_ASSIGN(from, record->optional_member("from"));
    // Unequal truths are the error, so this catches both a link without a target and a file or
    // folder with one.
    if ((item.kind == TreeKind::Link) != target.has_value()) {
        return std::unexpected("\"" + item.name + "\": a link and only a link has a target");
    }
    // Users of a parsed item rely on this: for a file they dereference `from` without testing it.
    if ((item.kind == TreeKind::File) != (from != nullptr)) {
        return std::unexpected("\"" + item.name + "\": a file and only a file has a source");
    }
    if (target) {
        if (target->empty()) return std::unexpected("link \"" + item.name + "\" has an empty target");
        item.target = std::move(*target);
    }
    if (from) VDK_TRY_ASSIGN(item.from, decode_source(doc, *from, item.name));
    return item;
}

}  // namespace

Result<DeltaDescription> parse_delta_description(std::string_view text) {
    auto doc = StrictJson::parse(text);
    if (!doc) return std::unexpected(doc.error());
    auto record = JsonRecord::of(*doc, doc->root(), "delta");
    if (!record) return std::unexpected(record.error());
    DeltaDescription description;
    VDK_TRY_ASSIGN(description.tree, record->required_string("tree"));
    if (!is_sha256_text(description.tree)) return std::unexpected("\"tree\" is not a SHA-256 digest");

    // Shared by both lists, so a name may not stand in "remove" and in "files" either, which would
    // leave open whether the entry goes or stays.
    std::set<std::string> named;
    auto remove = record->required("remove", json::value_t::array);
    if (!remove) return std::unexpected(remove.error());
    for (const json& value : remove->get()) {
        if (!value.is_string()) return std::unexpected("\"remove\" holds something other than a name");
        auto name = plain_path(value.get<std::string>(), "removed name");
        if (!name) return std::unexpected(name.error());
        if (!named.insert(*name).second) return std::unexpected("\"" + *name + "\" is named twice");
        description.remove.push_back(std::move(*name));
    }
    auto files = record->required("files", json::value_t::array);
    if (!files) return std::unexpected(files.error());
    for (const json& value : files->get()) {
        auto item = decode_item(*doc, value);
        if (!item) return std::unexpected(item.error());
        if (!named.insert(item->name).second) return std::unexpected("\"" + item->name + "\" is named twice");
        description.files.push_back(std::move(*item));
    }
    return description;
}

// ordered_json keeps keys in the order they are added, so the same description gives the same
// text. Strings must be UTF-8, as dump throws on anything else.
std::string delta_description_text(const DeltaDescription& description) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const DeltaItem& item : description.files) {
        nlohmann::ordered_json entry;
        entry["name"] = item.name;
        entry["kind"] = tree_kind_name(item.kind);
        // Written even when there is no mode, since the reading refuses a record without the key.
        // The number is decimal in the text: 0644 becomes 420.
        entry["mode"] = item.mode ? nlohmann::ordered_json(*item.mode) : nlohmann::ordered_json(nullptr);
        if (item.kind == TreeKind::Link) entry["target"] = item.target;
        if (item.from) {
            const DeltaSource& from = *item.from;
            switch (from.way) {
                case DeltaSource::Way::Reuse:
                    entry["from"] = {{"reuse", from.old_path}};
                    break;
                case DeltaSource::Way::Patch:
                    entry["from"] = {{"patch", from.entry}, {"base", from.old_path}};
                    break;
                case DeltaSource::Way::Add:
                    entry["from"] = {{"add", from.entry}};
                    break;
            }
        }
        files.push_back(std::move(entry));
    }
    nlohmann::ordered_json document;
    document["tree"] = description.tree;
    document["remove"] = description.remove;
    document["files"] = std::move(files);
    return document.dump(1) + "\n";
}

}  // namespace vdk
