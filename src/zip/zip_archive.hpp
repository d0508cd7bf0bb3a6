#pragma once
// Reads ZIP archives: the central directory once, then each entry's data as a
// pull-based stream of decompressed bytes, checked against its CRC-32 and size.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vdk::zip {

class Decoder;
class ArchiveFile;

// For a reader that has only the end of an archive: the first byte it needs
// from the end of a file of `file_size` bytes whose last `tail.size()` bytes
// are `tail`, that is the start of the central directory, or of a ZIP64 end
// record the tail does not reach yet (ask again with the longer tail).
// Error: the tail holds no usable end record.
std::expected<std::uint64_t, std::string> directory_reach(std::span<const unsigned char> tail,
                                                          std::uint64_t file_size);

struct EntryInfo {
    std::string name;               // UTF-8 or its bytes (flagged), or CP437 decoded to UTF-8; not cleaned
    std::uint16_t version_made_by = 0;  // high byte = host system (0 MS-DOS, 3 Unix)
    std::uint32_t external_attributes = 0;
    std::uint16_t method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
    bool encrypted = false;
};

// The decompressed bytes of one entry. Holds its own share of the archive
// file, so it stays valid when the Archive is moved or destroyed.
class EntryReader {
public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    // Fills `out` with up to out.size() bytes; returns 0 at the end of the entry,
    // after its CRC-32 and size have been checked. Once it has failed, it keeps
    // returning the same error.
    std::expected<std::size_t, std::string> read(std::span<unsigned char> out);
    const EntryInfo& info() const { return info_; }

private:
    friend class Archive;
    EntryReader(std::shared_ptr<const ArchiveFile> file, EntryInfo info, std::uint64_t data_offset,
                std::unique_ptr<Decoder> decoder);
    std::expected<std::size_t, std::string> fail(std::string cause);
    std::expected<void, std::string> refill();
    std::expected<std::size_t, std::string> finish();

    std::shared_ptr<const ArchiveFile> file_;
    EntryInfo info_;
    std::unique_ptr<Decoder> decoder_;
    std::uint64_t next_offset_ = 0;       // file position of the next unread compressed byte
    std::uint64_t compressed_left_ = 0;   // compressed bytes not yet read from the file
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    std::vector<unsigned char> input_;
    std::size_t input_begin_ = 0;
    std::size_t input_end_ = 0;
    bool finished_ = false;
    bool done_ = false;
    std::string error_;
};

class Archive {
public:
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    // Finds the end-of-central-directory record (and its ZIP64 form) and reads
    // the central directory.
    static std::expected<Archive, std::string> open(const std::filesystem::path& path);

    std::size_t entry_count() const { return entries_.size(); }
    // The records the central directory holds; more than entry_count() when
    // the end record counts short (only the counted entries are read).
    std::uint64_t directory_records() const { return directory_records_; }
    const EntryInfo& info(std::size_t index) const { return entries_.at(index).info; }

    // Reads the entry's local header and prepares its decompression. Refuses
    // encrypted entries and methods this reader does not know. Safe from
    // several threads at once: it changes nothing of the archive, and the
    // file is read by position only.
    std::expected<EntryReader, std::string> entry(std::size_t index) const;

    struct Entry {
        EntryInfo info;
        std::uint64_t local_header_offset = 0;  // already corrected for any prefix before the archive
        std::uint16_t flags = 0;                // general-purpose flags
    };
    const Entry& record(std::size_t index) const { return entries_.at(index); }
    // Where the central directory starts in the file; entries lie before it.
    std::uint64_t directory_start() const { return directory_start_; }

    // The bytes an entry occupies, local header to the end of its compressed
    // data: [first, end). Reads the local header; error: why it is unusable.
    struct Extent {
        std::uint64_t first = 0;
        std::uint64_t data = 0;
        std::uint64_t end = 0;
    };
    std::expected<Extent, std::string> extent(std::size_t index) const;

private:
    Archive(std::shared_ptr<const ArchiveFile> file, std::vector<Entry> entries, std::uint64_t directory_start,
            std::uint64_t directory_records);

    std::shared_ptr<const ArchiveFile> file_;
    std::vector<Entry> entries_;
    std::uint64_t directory_start_ = 0;
    std::uint64_t directory_records_ = 0;
};

}  // namespace vdk::zip
