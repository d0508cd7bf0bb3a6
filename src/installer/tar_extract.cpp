#include "installer/tar_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/disk_flush.hpp"
#include "common/fatal.hpp"
#include "common/process_umask.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "installer/entry_mode.hpp"
#include "installer/entry_name.hpp"
#include "installer/folder_thread.hpp"
#include "installer/gunzip_thread.hpp"
#include "installer/program_signature.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// Large reads keep the decompressor busy; the memory stays small and fixed.
constexpr std::size_t READ_BLOCK_SIZE = 1 << 17;

// The writer's link checks look at every component of a name, so names are
// best short: relative to the staging folder as the current folder of the
// extracting thread, where absolute names can be refused outright. Where the
// system gives no private current folder, names are made absolute below the
// resolved staging folder and that refusal stays off.
constexpr int WRITE_OPTIONS = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT;
constexpr int RELATIVE_WRITE_OPTIONS = WRITE_OPTIONS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

// The reason for a failure. libarchive marks its own findings with codes of
// its own (damaged data with EILSEQ, misuse with EINVAL, others with -1) and
// says more in its text; a real OS error is told in the OS's words ("No space
// left on device").
std::string cause(archive* handle) {
    const int number = archive_errno(handle);
    if (number > 0 && number != EILSEQ && number != EINVAL) {
        return os_error_text(number);
    }
    if (const char* text = archive_error_string(handle)) return to_valid_utf8(text);
    return "unknown error";
}

bool failed(int status) { return status != ARCHIVE_OK && status != ARCHIVE_WARN; }

// One extraction: the reader and writer, and how names are placed.
struct Extraction {
    archive* reader;
    archive* writer;
    std::string prefix;  // empty when names are relative to the current folder
    mode_t umask;
    const fs::path& folder;
    DiskFlush& flush;
};

// Tells the flush what the entry just written was.
void record_written(const Extraction& extraction, archive_entry* entry) {
    const fs::path written = extraction.prefix.empty() ? extraction.folder / archive_entry_pathname(entry)
                                                       : fs::path(archive_entry_pathname(entry));
    if (archive_entry_hardlink(entry) != nullptr) {
        extraction.flush.entry_written(written);
    } else if (archive_entry_filetype(entry) == AE_IFREG) {
        extraction.flush.file_written(written);
    } else if (archive_entry_filetype(entry) == AE_IFDIR) {
        extraction.flush.folder_written(written);
    } else {
        extraction.flush.entry_written(written);
    }
}

// What a skipped entry is, for its note.
const char* special_kind(mode_t type) {
    switch (type) {
        case AE_IFIFO:
            return "a FIFO";
        case AE_IFCHR:
            return "a character device";
        case AE_IFBLK:
            return "a block device";
        case AE_IFSOCK:
            return "a socket";
        default:
            return "an entry of an unknown kind";
    }
}

// An entry as it is to be written: the cleaned name it is known by in
// messages, or nothing when the entry is to be skipped (noted unless it only
// names the folder itself, as "./" does).
std::optional<std::string> confine_entry(archive_entry* entry, const Extraction& extraction, ArchiveNotes& notes) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) {
        notes.skip("", "it has no name");
        return std::nullopt;
    }
    const auto skip = [&](std::string why) {
        notes.skip(to_valid_utf8(raw_name), std::move(why));
        return std::nullopt;
    };
    if (has_parent_component(raw_name)) return skip("its name has a \"..\" component");
    std::optional<std::string> name = clean_tar_entry_name(raw_name);
    if (!name) return std::nullopt;

    if (const char* raw_link = archive_entry_hardlink(entry)) {
        const std::optional<std::string> link = clean_tar_entry_name(raw_link);
        if (!link) {
            const std::string target = "its link target \"" + to_valid_utf8(raw_link) + "\"";
            return skip(target + (has_parent_component(raw_link) ? " lies outside the folder" : " is the folder itself"));
        }
        // GNU tar stores a path given twice as a hard link to itself; the
        // file from the earlier entry is already in place.
        if (*link == *name) return skip("a hard link to itself");
        archive_entry_set_hardlink(entry, (extraction.prefix + *link).c_str());
        // A hard link only names an entry already unpacked; a body it carries
        // would be written into whatever that entry is, a link included.
        archive_entry_set_size(entry, 0);
    } else {
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
            case AE_IFDIR:
            case AE_IFLNK:
                break;
            default:
                return skip(special_kind(archive_entry_filetype(entry)));
        }
    }
    archive_entry_set_pathname(entry, (extraction.prefix + *name).c_str());
    archive_entry_set_perm(entry, entry_permissions(archive_entry_perm(entry), extraction.umask));
    if (archive_entry_filetype(entry) == AE_IFDIR) archive_entry_unset_mtime(entry);
    return to_valid_utf8(*name);
}

// One block of an entry's data as the reader hands it out: valid until the
// next read.
struct Block {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
};

// The first four bytes of a file as its blocks arrive; a hole at the start of
// a sparse file reads as zeros.
struct Head {
    std::array<unsigned char, 4> bytes{};
    std::size_t known = 0;

    bool complete() const { return known == bytes.size(); }
    void take(const Block& block) {
        if (block.offset < 0) return;
        const auto start = static_cast<std::size_t>(std::min<la_int64_t>(block.offset, bytes.size()));
        known = std::max(known, start);
        const auto* data = static_cast<const unsigned char*>(block.data);
        for (std::size_t at = known; at < bytes.size() && at - start < block.size; ++at, ++known) {
            bytes[at] = data[at - start];
        }
    }
};

std::expected<void, std::string> write_block(const Extraction& extraction, const std::string& name,
                                             const Block& block) {
    if (archive_write_data_block(extraction.writer, block.data, block.size, block.offset) != ARCHIVE_OK) {
        return std::unexpected(name + ": " + cause(extraction.writer));
    }
    return {};
}

// The next block, or an empty one at the end of the entry's data.
std::expected<std::optional<Block>, std::string> read_block(const Extraction& extraction,
                                                            const std::string& name) {
    Block block;
    const int status = archive_read_data_block(extraction.reader, &block.data, &block.size, &block.offset);
    if (status == ARCHIVE_EOF) return std::nullopt;
    if (failed(status)) return std::unexpected(name + ": " + cause(extraction.reader));
    return block;
}

std::expected<void, std::string> copy_data(const Extraction& extraction, const std::string& name) {
    while (true) {
        auto block = read_block(extraction, name);
        if (!block) return std::unexpected(block.error());
        if (!*block) return {};
        if (auto written = write_block(extraction, name, **block); !written) return written;
    }
}

// Writes a regular file whose first bytes decide its mode: a program gets
// PROGRAM_MODE whatever the archive recorded, so no second pass over the
// unpacked tree has to open every file again. Blocks read before the first
// four bytes are known are a few bytes at most and are kept until the file
// exists.
std::expected<void, std::string> write_regular_file(const Extraction& extraction, archive_entry* entry,
                                                    const std::string& name) {
    Head head;
    std::vector<std::pair<la_int64_t, std::string>> early;
    std::optional<Block> current;
    while (!head.complete()) {
        auto block = read_block(extraction, name);
        if (!block) return std::unexpected(block.error());
        if (current) {
            early.emplace_back(current->offset, std::string(static_cast<const char*>(current->data), current->size));
        }
        current = *block;
        if (!current) break;
        head.take(*current);
    }
    const bool program = head.complete() && starts_like_a_program(head.bytes);
    archive_entry_set_perm(entry, file_mode(archive_entry_perm(entry), extraction.umask, program));

    if (archive_write_header(extraction.writer, entry) != ARCHIVE_OK) {
        return std::unexpected(name + ": " + cause(extraction.writer));
    }
    for (const auto& [offset, bytes] : early) {
        if (auto written = write_block(extraction, name, {bytes.data(), bytes.size(), offset}); !written) {
            return written;
        }
    }
    if (current) {
        if (auto written = write_block(extraction, name, *current); !written) return written;
        if (auto copied = copy_data(extraction, name); !copied) return copied;
    }
    return {};
}

std::expected<ArchiveNotes, std::string> unpack(const Extraction& extraction) {
    ArchiveNotes notes;
    while (true) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(extraction.reader, &entry);
        if (status == ARCHIVE_EOF) break;
        // A damaged header (ARCHIVE_RETRY) fails the whole archive: skipping
        // it would install a component with a file silently missing.
        if (failed(status)) return std::unexpected(cause(extraction.reader));
        const std::optional<std::string> name = confine_entry(entry, extraction, notes);
        if (!name) continue;

        if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size(entry) > 0) {
            if (auto written = write_regular_file(extraction, entry, *name); !written) {
                return std::unexpected(written.error());
            }
        } else if (archive_write_header(extraction.writer, entry) != ARCHIVE_OK) {
            return std::unexpected(*name + ": " + cause(extraction.writer));
        }
        if (archive_write_finish_entry(extraction.writer) != ARCHIVE_OK) {
            return std::unexpected(*name + ": " + cause(extraction.writer));
        }
        record_written(extraction, entry);
    }
    // Folder permissions and times are applied here, after every entry.
    if (archive_write_close(extraction.writer) != ARCHIVE_OK) return std::unexpected(cause(extraction.writer));
    return notes;
}

}  // namespace

std::expected<ArchiveNotes, std::string> extract_tar_gz(int fd, const fs::path& folder, DiskFlush& flush) {
    GunzipThread gunzip(fd, READ_BLOCK_SIZE);
    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) throw Fatal("out of memory for the tar reader");
    archive_read_support_format_tar(reader.get());
    if (gunzip.open(reader.get()) != ARCHIVE_OK) return std::unexpected(cause(reader.get()));
    Extraction extraction{reader.get(), writer.get(), {}, process_umask(), folder, flush};

    const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_fd) return std::unexpected(display(folder) + ": " + os_error_text(errno));
    std::expected<ArchiveNotes, std::string> unpacked;
    const bool private_folder = run_in_folder(folder_fd.get(), [&] {
        archive_write_disk_set_options(writer.get(), RELATIVE_WRITE_OPTIONS);
        unpacked = unpack(extraction);
    });
    if (private_folder) return unpacked;

    archive_write_disk_set_options(writer.get(), WRITE_OPTIONS);
    extraction.prefix = folder.native() + "/";
    return unpack(extraction);
}

}  // namespace vdk
