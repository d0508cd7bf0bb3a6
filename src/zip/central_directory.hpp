#pragma once
// The records at the end of an archive and the central directory they point
// to, parsed from bytes already read. Every size and offset is checked against
// the bytes at hand or the file size before it is used.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zip/zip_archive.hpp"

namespace vdk::zip {

inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;

// What the classic end record says; 0xFFFF/0xFFFFFFFF fields mean "see ZIP64".
struct EndRecord {
    std::uint64_t entry_count = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
};

// `record` starts at the end signature and runs to the end of the bytes read.
std::optional<EndRecord> parse_end_record(std::span<const unsigned char> record);
// The offset of the ZIP64 end record, from the 20-byte locator.
std::optional<std::uint64_t> parse_zip64_locator(std::span<const unsigned char> locator);
std::optional<EndRecord> parse_zip64_end_record(std::span<const unsigned char> record);

// `directory` holds exactly the central directory; `shift` is added to every
// local header offset (bytes that precede the archive, as in a self-extractor).
std::expected<std::vector<Archive::Entry>, std::string> parse_central_directory(
    std::span<const unsigned char> directory, std::uint64_t entry_count, std::uint64_t shift,
    std::uint64_t file_size);

// How many records `directory` holds, walked from its start until a record
// lacks its signature or runs past the end: an end record may count fewer.
std::uint64_t count_central_records(std::span<const unsigned char> directory);

}  // namespace vdk::zip
