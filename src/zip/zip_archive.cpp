/*
 * Opens ZIP archives and streams the contents of their entries. Archive::open scans the file's
 * tail for an end record, from which locate_directory and read_directory get the list of entries.
 * Archive::entry checks the local header through extent(), picks a decoder and returns an
 * EntryReader that shares the open file. EntryReader::read alternates between refill() and the
 * decoder while keeping a running size and CRC-32. finish() compares both with the directory's
 * values, so a caller must read until a non-empty buffer yields 0 to know the data is whole.
 */
#include "zip/zip_archive.hpp"


#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

#include "zip/archive_file.hpp"
#include "zip/byte_view.hpp"
#include "zip/central_directory.hpp"
#include "zip/crc32.hpp"
#include "zip/decoder.hpp"

namespace vdk::zip {
namespace {

// The end record sits within its 64 KiB comment of the end; some archives
// carry junk after it too, so a little more is searched.
constexpr std::uint64_t kEndSearchSpan = kEndRecordSize + 0xFFFF + 64 * 1024;
// A file full of fake end signatures must not make opening quadratic.
constexpr int kMaxEndCandidates = 8;
constexpr std::size_t kInputBufferSize = 64 * 1024;
// A decoder may leave up to kMaxDecoderLookahead bytes unconsumed. Twice that leaves room for as
// many new bytes behind them, so a refill can always get it moving again.
constexpr std::size_t kMinInputBufferSize = 2 * kMaxDecoderLookahead;
constexpr std::uint16_t kFlagEncrypted = 1u << 0;

std::string hex32(std::uint32_t value) {
    // Ten characters, "0x" and eight digits, plus the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// shift is what must be added to the archive's recorded offsets to get positions in the file; it
// is 0 when they are already right.
struct DirectoryLocation {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t shift = 0;
};

// An offset too close to the end, or past it, gives false; an error means the read itself failed.
std::expected<bool, std::string> has_signature(const ArchiveFile& file, std::uint64_t offset,
                                               std::uint32_t signature) {
    // The first test keeps the subtraction from wrapping below zero.
    if (offset > file.size() || file.size() - offset < 4) return false;
    unsigned char bytes[4];
    if (auto read = file.read_at(offset, bytes); !read) return std::unexpected(read.error());
    return ByteView(bytes).u32(0) == signature;
}

// From an end record at `end_at`: the ZIP64 records if present, then where
// the central directory really starts. Archives with bytes in front (a
// self-extractor stub) keep offsets relative to the archive's own start;
// the difference between the declared and the actual position corrects that.
std::expected<DirectoryLocation, std::string> locate_directory(const ArchiveFile& file, std::uint64_t end_at,
                                                               EndRecord record) {
    // The directory is taken to end where the end record begins, or the ZIP64 one if that is found
    // below.
    std::uint64_t directory_end = end_at;
    if (end_at >= kZip64LocatorSize) {
        unsigned char locator[kZip64LocatorSize];
        if (auto read = file.read_at(end_at - kZip64LocatorSize, locator); !read) {
            return std::unexpected(read.error());
        }
        if (auto declared = parse_zip64_locator(locator)) {
            const std::uint64_t locator_at = end_at - kZip64LocatorSize;
            bool found = false;
            // Two places are tried: the declared offset, then directly in front of the locator,
            // which still works when bytes were put before the archive. If there is no room there,
            // the all-ones value is skipped by the range check below.
            for (std::uint64_t at : {std::uint64_t{*declared}, locator_at >= kZip64EndSize ? std::uint64_t{locator_at - kZip64EndSize} : ~std::uint64_t{0}}) {
                if (at > locator_at || locator_at - at < kZip64EndSize) continue;
                unsigned char bytes[kZip64EndSize];
                if (auto read = file.read_at(at, bytes); !read) return std::unexpected(read.error());
                if (auto zip64 = parse_zip64_end_record(bytes)) {
                    // The ZIP64 record replaces the plain one entirely, since the plain fields are
                    // too narrow for large archives.
                    record = *zip64;
                    directory_end = at;
                    found = true;
                    break;
                }
            }
            if (!found) return std::unexpected("ZIP64 end-of-central-directory record not found");
        }
    }
    // Needed before the subtraction below, which would otherwise wrap. It also keeps the buffer
    // that read_directory allocates within the file's size.
    if (record.directory_size > directory_end) {
        return std::unexpected("central directory size is larger than the archive");
    }
    const std::uint64_t actual_start = directory_end - record.directory_size;
    DirectoryLocation location{actual_start, record.directory_size, record.entry_count, 0};
    if (record.directory_offset == actual_start) return location;
    // An empty directory has no signature to look for, so a wrong offset is let pass.
    if (record.entry_count == 0 && record.directory_size == 0) return location;
    // The declared offset wins when it really holds a directory inside the file.
    if (record.directory_offset <= file.size() && record.directory_size <= file.size() - record.directory_offset) {
        auto declared_ok = has_signature(file, record.directory_offset, kCentralSignature);
        if (!declared_ok) return std::unexpected(declared_ok.error());
        if (*declared_ok) {
            // The shift stays 0 here, because a declared offset that is right as it stands means
            // nothing was put in front.
            location.start = record.directory_offset;
            return location;
        }
    }
    auto actual_ok = has_signature(file, actual_start, kCentralSignature);
    if (!actual_ok) return std::unexpected(actual_ok.error());
    // A declared offset beyond the actual start would need a negative shift, which bytes in front
    // cannot explain.
    if (!*actual_ok || record.directory_offset > actual_start) {
        return std::unexpected("central directory not found where the end record places it");
    }
    // With the directory ending at 1000 and 200 bytes long, it starts at 800; a declared 700 means
    // 100 bytes in front.
    location.shift = actual_start - record.directory_offset;
    return location;
}

struct Directory {
    std::vector<Archive::Entry> entries;
    std::uint64_t start = 0;
    std::uint64_t records = 0;
};

// Tries one end record candidate in full; an error here only makes Archive::open move on to the
// next one.
std::expected<Directory, std::string> read_directory(const ArchiveFile& file, std::uint64_t end_at,
                                                     const EndRecord& record) {
    auto location = locate_directory(file, end_at, record);
    if (!location) return std::unexpected(location.error());
    // Bounded by the file's real size (checked in locate_directory), not by a header's claim.
    std::vector<unsigned char> directory(static_cast<std::size_t>(location->size));
    if (auto read = file.read_at(location->start, directory); !read) return std::unexpected(read.error());
    auto entries = parse_central_directory(directory, location->entry_count, location->shift, file.size());
    if (!entries) return std::unexpected(entries.error());
    // The records are counted from the directory's bytes, apart from the count that the end record
    // declares.
    return Directory{std::move(*entries), location->start, count_central_records(directory)};
}

}  // namespace

Archive::Archive(std::shared_ptr<const ArchiveFile> file, std::vector<Entry> entries, std::uint64_t directory_start,
                 std::uint64_t directory_records)
    : file_(std::move(file)),
      entries_(std::move(entries)),
      directory_start_(directory_start),
      directory_records_(directory_records) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::expected<Archive, std::string> Archive::open(const std::filesystem::path& path) {
    auto opened = ArchiveFile::open(path);
    if (!opened) return std::unexpected(opened.error());
    auto file = std::make_shared<const ArchiveFile>(std::move(*opened));
    // This also keeps the start of the search loop below from wrapping, as the tail then holds at
    // least one end record.
    if (file->size() < kEndRecordSize) return std::unexpected("not a ZIP archive: the file is too short");

    const std::uint64_t tail_size = std::min(file->size(), kEndSearchSpan);
    const std::uint64_t tail_at = file->size() - tail_size;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
    if (auto read = file->read_at(tail_at, tail); !read) return std::unexpected(read.error());

    // Searched from the end, since a comment or an embedded archive may hold
    // an earlier signature; the first candidate whose directory reads wins.
    std::string first_error;
    int candidates = 0;
    // The decrement happens in the test, so the body sees the last possible position first and 0
    // last: a 100-byte tail and a 22-byte record give 78 down to 0.
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0 && candidates < kMaxEndCandidates;) {
        auto record = parse_end_record(std::span(tail).subspan(at));
        if (!record) continue;
        ++candidates;
        auto directory = read_directory(*file, tail_at + at, *record);
        if (directory) {
            return Archive(std::move(file), std::move(directory->entries), directory->start, directory->records);
        }
        // If no candidate works, the error reported is that of the one nearest the end.
        if (first_error.empty()) first_error = directory.error();
    }
    if (candidates == 0) return std::unexpected("not a ZIP archive: no end-of-central-directory record");
    return std::unexpected(first_error);
}

// Finds where an entry's header and data lie, as file offsets with an exclusive end. The
// compressed size comes from the directory, since a local header may leave it zero when the sizes
// follow the data.
std::expected<Archive::Extent, std::string> Archive::extent(std::size_t index) const {
    if (index >= entries_.size()) return std::unexpected("no entry " + std::to_string(index));
    const Entry& entry = entries_[index];
    const EntryInfo& info = entry.info;
    const auto failure = [&](const std::string& cause) { return std::unexpected(info.name + ": " + cause); };
    if (info.encrypted) return failure("encrypted entries are not supported");

    unsigned char header[kLocalHeaderSize];
    if (auto read = file_->read_at(entry.local_header_offset, header); !read) {
        return failure("damaged local header (" + read.error() + ")");
    }
    const ByteView v(header);
    if (v.u32(0) != kLocalSignature) return failure("damaged local header (bad signature)");
    // The local header carries its own copy of the flags, which may disagree with the directory's.
    if ((v.u16(6) & kFlagEncrypted) != 0) return failure("encrypted entries are not supported");
    // The name and extra field lengths must come from the local header, as its extra field can
    // differ from the directory's. A header at 1000 with 30 fixed bytes, an 8-byte name and 4
    // extra bytes puts the data at 1042.
    const std::uint64_t data_at = entry.local_header_offset + kLocalHeaderSize + v.u16(26) + v.u16(28);
    if (data_at > file_->size() || info.compressed_size > file_->size() - data_at) {
        return failure("entry data runs past the end of the archive");
    }
    return Extent{entry.local_header_offset, data_at, data_at + info.compressed_size};
}

std::expected<EntryReader, std::string> Archive::entry(std::size_t index) const {
    auto located = extent(index);
    if (!located) return std::unexpected(located.error());
    const Entry& entry = entries_[index];
    const EntryInfo& info = entry.info;
    auto decoder = make_decoder(info.method, entry.flags, info.uncompressed_size);
    if (!decoder) return std::unexpected(info.name + ": " + decoder.error());
    // The reader shares ownership of the file, so it can outlive this Archive.
    return EntryReader(file_, info, located->data, std::move(*decoder));
}

// The info parameter has been moved from, so the later initialisers read info_, which must be
// declared before compressed_left_ and input_. Small entries get a small buffer, within the two
// limits.
EntryReader::EntryReader(std::shared_ptr<const ArchiveFile> file, EntryInfo info, std::uint64_t data_offset,
                         std::unique_ptr<Decoder> decoder)
    : file_(std::move(file)),
      info_(std::move(info)),
      decoder_(std::move(decoder)),
      next_offset_(data_offset),
      compressed_left_(info_.compressed_size),
      input_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(info_.compressed_size, kMinInputBufferSize, kInputBufferSize))) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// Keeps the text in error_, so that later reads return the same error instead of going on with a
// broken decoder.
std::expected<std::size_t, std::string> EntryReader::fail(std::string cause) {
    error_ = info_.name + ": " + cause;
    return std::unexpected(error_);
}

// Moves the unconsumed bytes to the front and fills the room behind them. With 100 bytes left in a
// 65536-byte buffer, up to 65436 new ones are read.
std::expected<void, std::string> EntryReader::refill() {
    if (input_begin_ > 0) {
        // The two ranges can overlap, which memcpy does not allow.
        std::memmove(input_.data(), input_.data() + input_begin_, input_end_ - input_begin_);
        input_end_ -= input_begin_;
        input_begin_ = 0;
    }
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(input_.size() - input_end_, compressed_left_));
    // Either the buffer is full or all compressed data has been read; neither is an error here.
    if (count == 0) return {};
    if (auto read = file_->read_at(next_offset_, std::span(input_).subspan(input_end_, count)); !read) {
        return std::unexpected(read.error());
    }
    input_end_ += count;
    next_offset_ += count;
    compressed_left_ -= count;
    return {};
}

// Reached once the decoder has reported its end and all output has been handed out.
std::expected<std::size_t, std::string> EntryReader::finish() {
    if (produced_ != info_.uncompressed_size) {
        return fail("size mismatch (declared " + std::to_string(info_.uncompressed_size) + " bytes, data gives " +
                    std::to_string(produced_) + ")");
    }
    if (crc_ != info_.crc32) {
        return fail("CRC-32 mismatch (data gives " + hex32(crc_) + ", archive says " + hex32(info_.crc32) + ")");
    }
    done_ = true;
    return 0;
}

std::expected<std::size_t, std::string> EntryReader::read(std::span<unsigned char> out) {
    if (!error_.empty()) return std::unexpected(error_);
    // A 0 for an empty buffer says nothing about the end of the entry.
    if (done_ || out.empty()) return 0;
    bool stalled = false;
    while (!finished_) {
        // A stalled decoder needs more bytes even though some are still in the buffer.
        if ((input_begin_ == input_end_ || stalled) && compressed_left_ > 0) {
            if (auto filled = refill(); !filled) return fail(filled.error());
        }
        // One byte more than the declared size may be asked for, so that an
        // entry inflating past its size is caught before its excess is handed out.
        const std::uint64_t remaining = info_.uncompressed_size - produced_;
        // With all 10 of 10 bytes produced, 1 more is allowed, which gives the decoder room to
        // reach its end marker or to show excess data. The largest 64-bit value is left alone
        // because adding 1 would wrap to 0.
        const std::uint64_t allowed = remaining == std::numeric_limits<std::uint64_t>::max() ? remaining : remaining + 1;
        const auto target = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), allowed)));
        const auto available = std::span<const unsigned char>(input_).subspan(input_begin_, input_end_ - input_begin_);
        auto step = decoder_->decode(available, compressed_left_ == 0, target);
        if (!step) return fail(step.error());
        input_begin_ += step->consumed;
        produced_ += step->produced;
        finished_ = step->finished;
        // This check also keeps the subtraction for remaining from wrapping on the next round.
        if (produced_ > info_.uncompressed_size) return fail("data is larger than the declared size");
        if (step->produced > 0) {
            crc_ = crc32(crc_, target.first(step->produced));
            // If this was the last data, finished_ is already set and the next call goes straight
            // to finish().
            return step->produced;
        }
        // An empty stored entry finishes without consuming anything and must not be taken for a
        // stall.
        if (finished_) break;
        if (step->consumed == 0) {
            // The first step without progress earns a refill and another try; a second one with no
            // compressed data left means the stream was cut short.
            if (stalled && compressed_left_ == 0) return fail("compressed data is truncated");
            // The buffer is full from its first byte, so refill() could add nothing and the loop
            // would never end.
            if (stalled && input_begin_ == 0 && input_end_ == input_.size()) {
                return fail("decoder made no progress");
            }
            stalled = true;
        } else {
            // Consuming input without output, such as a header, counts as progress.
            stalled = false;
        }
    }
    return finish();
}

}  // namespace vdk::zip
