#include "installer/tar_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/disk_flush.hpp"
#include "common/fatal.hpp"
#include "common/keyed_workers.hpp"
#include "common/process_umask.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "installer/block_feed.hpp"
#include "installer/entry_mode.hpp"
#include "installer/entry_name.hpp"
#include "installer/folder_thread.hpp"
#include "installer/gunzip_thread.hpp"
#include "installer/pending_names.hpp"
#include "installer/program_signature.hpp"
#include "installer/unpacking_threads.hpp"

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
    int options;  // the writer's, for the writers of other threads
    // The writers of the threads that write regular files, made with the
    // reader's own before anything is read; none: files are written here.
    std::vector<Writer>* file_writers;
};

// Gives a file or folder whose mode would keep its owner out one the flush
// can open; the mode it is to have then comes back, for afterwards.
std::optional<mode_t> hold_open(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) return std::nullopt;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return std::nullopt;
    const auto final_mode = static_cast<mode_t>(archive_entry_perm(entry));
    const mode_t now = mode_while_installing(final_mode, type == AE_IFDIR);
    if (now == final_mode) return std::nullopt;
    archive_entry_set_perm(entry, now);
    return final_mode;
}

// Tells the flush what the entry just written was, and the mode it is to
// get once flushed.
void record_written(const Extraction& extraction, archive_entry* entry, std::optional<mode_t> late_mode) {
    const fs::path written = extraction.prefix.empty() ? extraction.folder / archive_entry_pathname(entry)
                                                       : fs::path(archive_entry_pathname(entry));
    if (late_mode) extraction.flush.mode_after_wait(written, *late_mode);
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
// messages, or nothing when the entry is to be skipped (noted unless it is
// the folder itself, as "./" is).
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
    if (!name) {
        // "./" names the folder being made; anything else there would replace it.
        const bool the_folder = archive_entry_filetype(entry) == AE_IFDIR && archive_entry_hardlink(entry) == nullptr;
        if (the_folder) return std::nullopt;
        return skip("it names the folder itself");
    }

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

// The first four bytes of a file as its blocks arrive; a hole at the start of
// a sparse file reads as zeros.
struct Head {
    std::array<unsigned char, 4> bytes{};
    std::size_t known = 0;

    bool complete() const { return known == bytes.size(); }
    void take(const FedBlock& block) {
        if (block.offset < 0) return;
        const auto start = static_cast<std::size_t>(std::min<std::int64_t>(block.offset, bytes.size()));
        known = std::max(known, start);
        for (std::size_t at = known; at < bytes.size() && at - start < block.bytes.size(); ++at, ++known) {
            bytes[at] = static_cast<unsigned char>(block.bytes[at - start]);
        }
    }
};

// The next block of the entry being read, or nothing at the end of its data.
std::expected<std::optional<FedBlock>, std::string> read_block(const Extraction& extraction,
                                                               const std::string& name) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(extraction.reader, &data, &size, &offset);
    if (status == ARCHIVE_EOF) return std::nullopt;
    if (failed(status)) return std::unexpected(name + ": " + cause(extraction.reader));
    return FedBlock{offset, std::string(static_cast<const char*>(data), size)};
}

using NextBlock = std::function<std::expected<std::optional<FedBlock>, std::string>()>;

// Writes a regular file's header and then its blocks as `next` hands them out.
std::expected<void, std::string> write_file(archive* writer, archive_entry* entry, const std::string& name,
                                            const NextBlock& next) {
    if (archive_write_header(writer, entry) != ARCHIVE_OK) return std::unexpected(name + ": " + cause(writer));
    while (true) {
        auto block = next();
        if (!block) return std::unexpected(block.error());
        if (!*block) return {};
        const FedBlock& fed = **block;
        if (archive_write_data_block(writer, fed.bytes.data(), fed.bytes.size(), fed.offset) != ARCHIVE_OK) {
            return std::unexpected(name + ": " + cause(writer));
        }
    }
}

// Reads a regular file's first blocks, until its first four bytes are known,
// which decide its mode: a program gets PROGRAM_MODE whatever the archive
// recorded, so no second pass over the unpacked tree has to open every file
// again. `ended`: the entry's data ended within them.
struct FileStart {
    std::vector<FedBlock> blocks;
    bool ended = false;
};

// A program's mode is its own, whatever was recorded: `late_mode` is then dropped.
std::expected<FileStart, std::string> start_file(const Extraction& extraction, archive_entry* entry,
                                                 const std::string& name, std::optional<mode_t>& late_mode) {
    FileStart start;
    Head head;
    while (!head.complete() && archive_entry_size(entry) > 0) {
        auto block = read_block(extraction, name);
        if (!block) return std::unexpected(block.error());
        if (!*block) {
            start.ended = true;
            break;
        }
        head.take(**block);
        start.blocks.push_back(std::move(**block));
    }
    if (archive_entry_size(entry) <= 0) start.ended = true;
    const bool program = head.complete() && starts_like_a_program(head.bytes);
    archive_entry_set_perm(entry, file_mode(archive_entry_perm(entry), extraction.umask, program));
    if (program) late_mode.reset();
    return start;
}

// Hands out the file's first blocks, then reads the rest from the archive.
NextBlock continue_reading(const Extraction& extraction, const std::string& name, FileStart& start) {
    return [&extraction, &name, &start, given = std::size_t{0}]() mutable
           -> std::expected<std::optional<FedBlock>, std::string> {
        if (given < start.blocks.size()) return std::move(start.blocks[given++]);
        if (start.ended) return std::nullopt;
        return read_block(extraction, name);
    };
}

std::expected<void, std::string> finish_entry(const Extraction& extraction, archive* writer, archive_entry* entry,
                                              const std::string& name, std::optional<mode_t> late_mode) {
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) return std::unexpected(name + ": " + cause(writer));
    record_written(extraction, entry, late_mode);
    return {};
}

// Writes an entry on the reading thread: anything but a regular file, and
// regular files too when no other thread writes them.
std::expected<void, std::string> write_here(const Extraction& extraction, archive_entry* entry,
                                            const std::string& name, std::optional<mode_t> late_mode) {
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
        auto start = start_file(extraction, entry, name, late_mode);
        if (!start) return std::unexpected(start.error());
        if (auto written = write_file(extraction.writer, entry, name, continue_reading(extraction, name, *start));
            !written) {
            return written;
        }
    } else if (archive_write_header(extraction.writer, entry) != ARCHIVE_OK) {
        return std::unexpected(name + ": " + cause(extraction.writer));
    }
    return finish_entry(extraction, extraction.writer, entry, name, late_mode);
}

struct EntryDeleter {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Regular files written on other threads, each with a writer of its own,
// while this thread reads on. A file's data reaches its thread through a
// BlockFeed; files of one name go to one thread, so they keep their order.
class FileWriters {
public:
    // Data held in the feeds at once, over all files.
    static constexpr std::size_t FEED_BUDGET = 8u << 20;

    // Takes the extraction's file writers, one for each thread.
    explicit FileWriters(const Extraction& extraction)
        : extraction_(extraction), writers_(std::move(*extraction.file_writers)), workers_(writers_.size()) {
        for (const Writer& writer : writers_) archive_write_disk_set_options(writer.get(), extraction.options);
    }

    bool usable() const { return workers_.has_threads(); }
    KeyedWorkers& workers() { return workers_; }

    // Reads the file's data on and hands it to its thread.
    void write(std::size_t index, archive_entry* entry, const std::string& name, const fs::path& cleaned,
               std::optional<mode_t> late_mode);
    // Makes anything else here, once no pending file stands in its way.
    void write_other(std::size_t index, archive_entry* entry, const std::string& name, const fs::path& cleaned,
                     const std::optional<fs::path>& link_target, std::optional<mode_t> late_mode);
    // Waits for every file: the first failure in the archive's order.
    std::optional<std::string> finish();

private:
    void wait_for_pending() {
        workers_.wait_idle();
        pending_.clear();
    }

    const Extraction& extraction_;
    std::vector<Writer> writers_;
    std::shared_ptr<BlockFeed::Budget> budget_ = std::make_shared<BlockFeed::Budget>(FEED_BUDGET);
    PendingNames pending_;
    KeyedWorkers workers_;  // last: its threads end before what they use
};

void FileWriters::write(std::size_t index, archive_entry* entry, const std::string& name, const fs::path& cleaned,
                        std::optional<mode_t> late_mode) {
    auto start = start_file(extraction_, entry, name, late_mode);
    if (!start) return workers_.fail(index, std::move(start.error()));
    if (!pending_.file_may_join(cleaned)) wait_for_pending();
    pending_.add_file(cleaned);

    auto feed = std::make_shared<BlockFeed>(budget_);
    std::shared_ptr<archive_entry> copy(archive_entry_clone(entry), EntryDeleter{});
    if (!copy) throw Fatal("out of memory for the tar reader");
    auto job = [this, feed, copy, name, late_mode](std::size_t thread) -> std::expected<void, std::string> {
        archive* writer = writers_[thread].get();
        const NextBlock next = [&feed]() -> std::expected<std::optional<FedBlock>, std::string> { return feed->next(); };
        auto written = write_file(writer, copy.get(), name, next);
        if (!written) feed->give_up();
        // Data that broke off is the reading thread's to tell.
        if (!written || !feed->complete()) return written;
        return finish_entry(extraction_, writer, copy.get(), name, late_mode);
    };
    // However this ends, even by an exception, the writer learns it.
    struct Closer {
        BlockFeed& feed;
        bool complete = false;
        ~Closer() { feed.close(complete); }
    } closer{*feed};
    for (FedBlock& block : start->blocks) feed->push(std::move(block));
    workers_.add(index, std::hash<std::string>{}(folded_name(cleaned)), std::move(job));
    while (!start->ended) {
        auto block = read_block(extraction_, name);
        if (!block) return workers_.fail(index, std::move(block.error()));
        if (!*block) break;
        feed->push(std::move(**block));
    }
    closer.complete = true;
}

void FileWriters::write_other(std::size_t index, archive_entry* entry, const std::string& name,
                              const fs::path& cleaned, const std::optional<fs::path>& link_target,
                              std::optional<mode_t> late_mode) {
    if (!pending_.other_may_join(cleaned) || (link_target && !pending_.other_may_join(*link_target))) {
        wait_for_pending();
    }
    if (auto written = write_here(extraction_, entry, name, late_mode); !written) {
        workers_.fail(index, std::move(written.error()));
    }
}

std::optional<std::string> FileWriters::finish() {
    auto first = workers_.finish();
    for (const Writer& writer : writers_) {
        if (archive_write_close(writer.get()) != ARCHIVE_OK && !first) first = cause(writer.get());
    }
    return first;
}

// The cleaned name of the entry as written, and of its hard link's target.
fs::path cleaned_name(const Extraction& extraction, const char* written) {
    return fs::path(written + extraction.prefix.size()).lexically_normal();
}

// Reads the archive's entries in order and writes them, the regular files on
// other threads where `writers` has them.
std::expected<ArchiveNotes, std::string> unpack(const Extraction& extraction, FileWriters* writers) {
    ArchiveNotes notes;
    KeyedWorkers solo(0);
    KeyedWorkers& workers = writers != nullptr ? writers->workers() : solo;
    for (std::size_t index = 0; !workers.failed(); ++index) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(extraction.reader, &entry);
        if (status == ARCHIVE_EOF) break;
        // A damaged header (ARCHIVE_RETRY) fails the whole archive: skipping
        // it would install a component with a file silently missing.
        if (failed(status)) {
            workers.fail(index, cause(extraction.reader));
            break;
        }
        const std::optional<std::string> name = confine_entry(entry, extraction, notes);
        if (!name) continue;
        const bool file = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
        const std::optional<mode_t> late_mode = hold_open(entry);
        if (writers == nullptr) {
            if (auto written = write_here(extraction, entry, *name, late_mode); !written) {
                workers.fail(index, written.error());
            }
            continue;
        }
        const fs::path cleaned = cleaned_name(extraction, archive_entry_pathname(entry));
        if (file) {
            writers->write(index, entry, *name, cleaned, late_mode);
            continue;
        }
        std::optional<fs::path> target;
        if (const char* link = archive_entry_hardlink(entry)) target = cleaned_name(extraction, link);
        writers->write_other(index, entry, *name, cleaned, target, late_mode);
    }
    auto first = writers != nullptr ? writers->finish() : solo.finish();
    if (first) return std::unexpected(std::move(*first));
    // Folder permissions and times are applied here, after every entry.
    if (archive_write_close(extraction.writer) != ARCHIVE_OK) return std::unexpected(cause(extraction.writer));
    return notes;
}

// Unpacks with the regular files written on several threads where the
// process may run on several.
std::expected<ArchiveNotes, std::string> unpack(const Extraction& extraction) {
    if (extraction.file_writers->empty()) return unpack(extraction, nullptr);
    FileWriters writers(extraction);
    if (!writers.usable()) return unpack(extraction, nullptr);
    return unpack(extraction, &writers);
}

// `count` new disk writers.
std::vector<Writer> make_writers(std::size_t count) {
    std::vector<Writer> writers;
    for (std::size_t i = 0; i < count; ++i) {
        writers.emplace_back(archive_write_disk_new());
        if (!writers.back()) throw Fatal("out of memory for the tar writer");
    }
    return writers;
}

}  // namespace

std::expected<ArchiveNotes, std::string> extract_tar_gz(ByteSource source, const fs::path& folder, DiskFlush& flush,
                                                        std::uint64_t tar_limit,
                                                        const std::function<void()>& writers_made) {
    // Every disk writer is made before a byte is read (opening the reader
    // reads the first block, which may be slow to come): a new writer
    // learns the umask by setting it, for every thread of the process.
    // The reading thread has one; where the process may run on several
    // threads, so has each thread that writes regular files.
    const std::size_t threads = unpacking_threads();
    std::vector<Writer> file_writers = make_writers(threads > 1 ? threads : 0);
    Writer writer = std::move(make_writers(1).front());
    if (writers_made) writers_made();
    GunzipThread gunzip(std::move(source), READ_BLOCK_SIZE, tar_limit);
    Reader reader(archive_read_new());
    if (!reader) throw Fatal("out of memory for the tar reader");
    archive_read_support_format_tar(reader.get());
    if (gunzip.open(reader.get()) != ARCHIVE_OK) return std::unexpected(cause(reader.get()));
    Extraction extraction{reader.get(), writer.get(), {}, process_umask(), folder, flush, RELATIVE_WRITE_OPTIONS,
                          &file_writers};

    const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_fd) return std::unexpected(display(folder) + ": " + os_error_text(errno));
    std::expected<ArchiveNotes, std::string> unpacked;
    const bool private_folder = run_in_folder(folder_fd.get(), [&] {
        archive_write_disk_set_options(writer.get(), RELATIVE_WRITE_OPTIONS);
        unpacked = unpack(extraction);
    });
    if (!private_folder) {
        archive_write_disk_set_options(writer.get(), WRITE_OPTIONS);
        extraction.options = WRITE_OPTIONS;
        extraction.prefix = folder.native() + "/";
        unpacked = unpack(extraction);
    }
    if (!unpacked) return unpacked;
    if (auto rest = gunzip.drain(); !rest) return std::unexpected(rest.error());
    return unpacked;
}

}  // namespace vdk
