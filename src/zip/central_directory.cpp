/*
 * Turns the raw bytes at the end of a ZIP archive into end records and a list of entries. The end
 * record parsers give the entry count, size and offset of the central directory, in classic or
 * ZIP64 form, and parse_central_directory then walks its variable-length records. For each record
 * it takes the 32-bit fields first, then lets the extra fields widen them or replace the name, and
 * only then checks the local header offset. directory_reach works backwards from the end of the
 * file to find where earlier bytes are needed. Malformed input gives nullopt or an error text.
 */
#include "zip/central_directory.hpp"

#include <string_view>

#include "zip/byte_view.hpp"
#include "common/text.hpp"
#include "zip/crc32.hpp"
#include "zip/name_decoding.hpp"

namespace vdk::zip {
namespace {

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodAes = 99;
constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;

std::string_view as_text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Destinations for the 64-bit values. A null pointer means that the value is not in the extra
// field, so apply_zip64 skips it without advancing.
struct Zip64Fields {
    std::uint64_t* uncompressed;
    std::uint64_t* compressed;
    std::uint64_t* offset;
};

// The ZIP64 extra field holds, in this order, only the values whose 32-bit
// fields are saturated.
std::expected<void, std::string> apply_zip64(ByteView field, const Zip64Fields& wanted) {
    std::size_t at = 0;
    // The position of a value depends on which ones came before it. If only the offset is wanted,
    // it is read from bytes 0 to 7; if all three are, it is read from bytes 16 to 23.
    for (std::uint64_t* value : {wanted.uncompressed, wanted.compressed, wanted.offset}) {
        if (value == nullptr) continue;
        if (!field.has(at, 8)) return std::unexpected("ZIP64 extra field is too short");
        *value = field.u64(at);
        at += 8;
    }
    return {};
}

// An Info-ZIP Unicode path field applies only while its CRC matches the raw
// name it was written for; otherwise the name was changed by a tool that did
// not know the field.
std::optional<std::string> unicode_path(ByteView field, std::span<const unsigned char> raw_name) {
    // One version byte, which must be 1, and a 4-byte CRC come before the name. Requiring 5 bytes
    // also keeps field.size() - 5 from wrapping below.
    if (!field.has(0, 5) || field.sub(0, 1)[0] != 1) return std::nullopt;
    const auto expected = field.u32(1);
    const std::uint32_t actual = crc32(0, raw_name);
    if (expected != actual) return std::nullopt;
    // A field that is not the UTF-8 it must be is ignored too.
    const std::string_view name = as_text(field.sub(5, field.size() - 5));
    if (!is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

}  // namespace

std::optional<EndRecord> parse_end_record(std::span<const unsigned char> record) {
    const ByteView v(record);
    if (!v.has(0, kEndRecordSize) || v.u32(0) != kEndSignature) return std::nullopt;
    // Offset 10 is the total number of entries. The 16-bit and 32-bit values are widened as they
    // stand, so saturated ones arrive here as 0xFFFF or 0xFFFFFFFF.
    return EndRecord{v.u16(10), v.u32(12), v.u32(16)};
}

std::optional<std::uint64_t> parse_zip64_locator(std::span<const unsigned char> locator) {
    const ByteView v(locator);
    if (!v.has(0, kZip64LocatorSize) || v.u32(0) != kZip64LocatorSignature) return std::nullopt;
    // The 64-bit offset follows the signature and a 4-byte disk number.
    return v.u64(8);
}

std::optional<EndRecord> parse_zip64_end_record(std::span<const unsigned char> record) {
    const ByteView v(record);
    if (!v.has(0, kZip64EndSize) || v.u32(0) != kZip64EndSignature) return std::nullopt;
    return EndRecord{v.u64(32), v.u64(40), v.u64(48)};
}

namespace {

// A record's extra fields: the ZIP64 sizes and offset where the record says
// "see ZIP64" (the first such field only), and a Unicode path for a name not
// flagged UTF-8.
std::expected<void, std::string> apply_extra_fields(const ByteView& extra, std::uint16_t flags,
                                                    std::span<const unsigned char> raw_name, EntryInfo& info,
                                                    std::uint64_t& local_offset) {
    bool zip64_seen = false;
    // Each field has a 2-byte id and a 2-byte size before its data, so fewer than 4 remaining
    // bytes end the walk.
    for (std::size_t e = 0; extra.has(e, 4);) {
        const std::uint16_t id = extra.u16(e);
        const std::size_t size = extra.u16(e + 2);
        if (!extra.has(e + 4, size)) break;  // a torn trailing field carries nothing we need
        const ByteView field(extra.sub(e + 4, size));
        if (id == kExtraZip64 && !zip64_seen) {
            zip64_seen = true;
            // The 32-bit values must already be stored in info and local_offset, because
            // saturation is judged from them. The pointers let apply_zip64 overwrite them in
            // place.
            auto applied = apply_zip64(field, {info.uncompressed_size == 0xFFFFFFFF ? &info.uncompressed_size : nullptr,
                                               info.compressed_size == 0xFFFFFFFF ? &info.compressed_size : nullptr,
                                               local_offset == 0xFFFFFFFF ? &local_offset : nullptr});
            if (!applied) return std::unexpected(applied.error());
        } else if (id == kExtraUnicodePath && (flags & kFlagUtf8) == 0) {
            if (auto name = unicode_path(field, raw_name)) info.name = std::move(*name);
        }
        // Advances by the declared size whatever the id, so unknown fields are stepped over. A
        // ZIP64 field with 24 bytes of data moves e by 28.
        e += 4 + size;
    }
    return {};
}

}  // namespace

std::expected<std::vector<Archive::Entry>, std::string> parse_central_directory(
    std::span<const unsigned char> directory, std::uint64_t entry_count, std::uint64_t shift,
    std::uint64_t file_size) {
    // Each record takes at least 46 bytes, so a count the directory cannot
    // hold is a lie; checking it first keeps a hostile count from driving
    // the allocation below.
    if (entry_count > directory.size() / kCentralHeaderSize) {
        return std::unexpected("entry count " + std::to_string(entry_count) +
                               " does not fit the central directory");
    }
    std::vector<Archive::Entry> entries;
    entries.reserve(static_cast<std::size_t>(entry_count));
    const ByteView v(directory);
    std::size_t at = 0;
    for (std::uint64_t index = 0; index < entry_count; ++index) {
        const std::string where = "central directory entry " + std::to_string(index);
        if (!v.has(at, kCentralHeaderSize) || v.u32(at) != kCentralSignature) {
            return std::unexpected(where + ": bad central directory header");
        }
        const std::size_t name_length = v.u16(at + 28);
        const std::size_t extra_length = v.u16(at + 30);
        const std::size_t comment_length = v.u16(at + 32);
        const std::size_t name_at = at + kCentralHeaderSize;
        // Three 16-bit lengths add up to at most 196605, so the sum cannot overflow.
        if (!v.has(name_at, name_length + extra_length + comment_length)) {
            return std::unexpected(where + ": record runs past the central directory");
        }
        Archive::Entry entry;
        EntryInfo& info = entry.info;
        const std::uint16_t flags = v.u16(at + 8);
        entry.flags = flags;
        info.version_made_by = v.u16(at + 4);
        info.method = v.u16(at + 10);
        info.crc32 = v.u32(at + 16);
        info.compressed_size = v.u32(at + 20);
        info.uncompressed_size = v.u32(at + 24);
        info.external_attributes = v.u32(at + 38);
        // Either sign is enough: the flag bit, or the method number that AES entries carry in
        // place of their real method.
        info.encrypted = (flags & kFlagEncrypted) != 0 || info.method == kMethodAes;
        std::uint64_t local_offset = v.u32(at + 42);
        const auto raw_name = v.sub(name_at, name_length);
        // This name is provisional, since a matching Unicode path field may replace it. The raw
        // bytes are kept because that field's CRC covers them, not the decoded text.
        info.name = decode_entry_name(as_text(raw_name), (flags & kFlagUtf8) != 0);

        const ByteView extra(v.sub(name_at + name_length, extra_length));
        if (auto applied = apply_extra_fields(extra, flags, raw_name, info, local_offset); !applied) {
            return std::unexpected(where + ": " + applied.error());
        }
        // Runs after the ZIP64 values are applied, and is arranged so that neither step wraps.
        // With file_size 1000 and shift 100, a local_offset of 900 passes and 901 fails.
        if (local_offset > file_size || shift > file_size - local_offset) {
            return std::unexpected(where + ": local header offset lies outside the file");
        }
        entry.local_header_offset = local_offset + shift;
        entries.push_back(std::move(entry));
        at = name_at + name_length + extra_length + comment_length;
    }
    return entries;
}

std::uint64_t count_central_records(std::span<const unsigned char> directory) {
    const ByteView v(directory);
    std::uint64_t count = 0;
    // The count rises in the loop's increment, so the break below leaves out a record whose
    // variable part is cut off.
    for (std::size_t at = 0; v.has(at, kCentralHeaderSize) && v.u32(at) == kCentralSignature; ++count) {
        const std::size_t variable = std::size_t{v.u16(at + 28)} + v.u16(at + 30) + v.u16(at + 32);
        if (!v.has(at + kCentralHeaderSize, variable)) break;
        at += kCentralHeaderSize + variable;
    }
    return count;
}

// Returns the ZIP64 end record's offset if that record lies before the tail, otherwise the start
// of the central directory. The start is derived from the directory's end and size; the recorded
// directory offset is not used.
std::expected<std::uint64_t, std::string> directory_reach(std::span<const unsigned char> tail,
                                                          std::uint64_t file_size) {
    if (tail.size() > file_size || tail.size() < kEndRecordSize) return std::unexpected("no end record");
    const std::uint64_t tail_at = file_size - tail.size();
    // Scans backwards because a comment may follow the end record. Decrementing inside the test
    // lets an unsigned index reach 0 without wrapping: a 30-byte tail starts at 9 and tries 8 down
    // to 0.
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        auto record = parse_end_record(tail.subspan(at));
        if (!record) continue;
        std::uint64_t directory_end = tail_at + at;
        // When there is a locator, it fills the 20 bytes directly before the end record.
        if (at >= kZip64LocatorSize) {
            if (auto zip64_at = parse_zip64_locator(tail.subspan(at - kZip64LocatorSize, kZip64LocatorSize))) {
                // The record cannot be parsed from these bytes, so its own offset is the answer.
                if (*zip64_at < tail_at) return *zip64_at;
                if (*zip64_at >= directory_end) return std::unexpected("ZIP64 end record out of place");
                record = parse_zip64_end_record(tail.subspan(static_cast<std::size_t>(*zip64_at - tail_at)));
                if (!record) return std::unexpected("ZIP64 end record not found");
                // With ZIP64 the directory ends where the ZIP64 end record begins, not at the
                // classic one.
                directory_end = *zip64_at;
            }
        }
        // Keeps the subtraction from wrapping. A directory of 300 bytes that ends at 1000 starts
        // at 700.
        if (record->directory_size > directory_end) {
            return std::unexpected("central directory size is larger than the archive");
        }
        return directory_end - record->directory_size;
    }
    return std::unexpected("no end-of-central-directory record");
}

}  // namespace vdk::zip
