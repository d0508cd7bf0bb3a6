#include "incremental/zip_index.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "common/try_assign.hpp"
#include "installer/entry_name.hpp"
#include "zip/folder_name.hpp"
#include "zip/recorded_mode.hpp"
#include "zip/zip_archive.hpp"

namespace vdk {

using nlohmann::json;

namespace {

constexpr mode_t MODE_BITS = 07777;

std::expected<ZipIndexEntry, std::string> decode_entry(const StrictJson& doc, const json& value) {
    auto record = JsonRecord::of(doc, value, "entry");
    if (!record) return std::unexpected(record.error());
    ZipIndexEntry entry;
    std::optional<std::uint64_t> mode;
    VDK_TRY_ASSIGN(entry.name, record->required_string("name"));
    VDK_TRY_ASSIGN(entry.size, record->required_u64("size"));
    VDK_TRY_ASSIGN(entry.sha256, record->required_string("sha256"));
    VDK_TRY_ASSIGN(mode, record->optional_u64("mode"));
    if (!is_sha256_text(entry.sha256)) return std::unexpected("entry \"" + entry.name + "\": bad sha256");
    if (mode && *mode > MODE_BITS) return std::unexpected("entry \"" + entry.name + "\": bad mode");
    if (mode) entry.mode = static_cast<mode_t>(*mode);
    if (is_zip_folder_name(entry.name) && entry.size != 0) {
        return std::unexpected("folder \"" + entry.name + "\" has a size");
    }
    return entry;
}

}  // namespace

std::expected<ZipIndex, std::string> parse_zip_index(std::string_view text) {
    auto doc = StrictJson::parse(text);
    if (!doc) return std::unexpected(doc.error());
    auto record = JsonRecord::of(*doc, doc->root(), "index");
    if (!record) return std::unexpected(record.error());
    auto entries = record->required("entries", json::value_t::array);
    if (!entries) return std::unexpected(entries.error());
    ZipIndex index;
    for (const json& value : entries->get()) {
        auto entry = decode_entry(*doc, value);
        if (!entry) return std::unexpected(entry.error());
        index.entries.push_back(std::move(*entry));
    }
    return index;
}

std::string zip_index_text(const ZipIndex& index) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const ZipIndexEntry& entry : index.entries) {
        nlohmann::ordered_json item;
        item["name"] = entry.name;
        item["size"] = entry.size;
        item["sha256"] = entry.sha256;
        item["mode"] = entry.mode ? nlohmann::ordered_json(*entry.mode) : nlohmann::ordered_json(nullptr);
        entries.push_back(std::move(item));
    }
    nlohmann::ordered_json document;
    document["entries"] = std::move(entries);
    return document.dump(1) + "\n";
}

std::optional<mode_t> zip_index_mode(const zip::EntryInfo& info) {
    const auto mode = zip::recorded_mode(info);
    if (!mode) return std::nullopt;
    return *mode & MODE_BITS;
}

std::expected<ZipIndex, std::string> index_zip_archive(const std::filesystem::path& path) {
    auto archive = zip::Archive::open(path);
    if (!archive) return std::unexpected(archive.error());
    ZipIndex index;
    std::array<unsigned char, 1 << 16> buffer;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto reader = archive->entry(i);
        if (!reader) return std::unexpected(reader.error());
        Sha256 digest;
        for (;;) {
            auto got = reader->read(buffer);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            digest.update(buffer.data(), *got);
        }
        const zip::EntryInfo& info = reader->info();
        index.entries.push_back(ZipIndexEntry{info.name, info.uncompressed_size, digest.finish_hex(),
                                              zip_index_mode(info)});
    }
    return index;
}

}  // namespace vdk
