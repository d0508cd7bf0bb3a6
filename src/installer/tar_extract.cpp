#include "installer/tar_extract.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

#include "common/fatal.hpp"
#include "common/process_umask.hpp"
#include "common/text.hpp"
#include "installer/entry_mode.hpp"
#include "installer/entry_name.hpp"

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

// Names are made absolute below the resolved staging folder, so the writer's
// refusal of absolute names stays off; its link checks walk every component.
constexpr int WRITE_OPTIONS = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT;

std::string error_text(archive* handle) {
    if (const char* text = archive_error_string(handle)) return to_valid_utf8(text);
    if (int number = archive_errno(handle); number != 0) return os_error_text(number);
    return "unknown error";
}

bool failed(int status) { return status != ARCHIVE_OK && status != ARCHIVE_WARN; }

std::string below(const fs::path& folder, const std::string& relative) { return (folder / relative).native(); }

// Rewrites the entry to land inside `folder`; false when it is to be skipped.
bool confine_entry(archive_entry* entry, const fs::path& folder, mode_t umask) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return false;
    const std::optional<std::string> name = clean_tar_entry_name(raw_name);
    if (!name) return false;

    if (const char* raw_link = archive_entry_hardlink(entry)) {
        const std::optional<std::string> link = clean_tar_entry_name(raw_link);
        if (!link) return false;
        archive_entry_set_hardlink(entry, below(folder, *link).c_str());
        // A hard link only names an entry already unpacked; a body it carries
        // would be written into whatever that entry is, a link included.
        archive_entry_set_size(entry, 0);
    } else {
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
            case AE_IFDIR:
            case AE_IFLNK:
                break;
            default:  // devices, FIFOs, sockets
                return false;
        }
    }
    archive_entry_set_pathname(entry, below(folder, *name).c_str());
    archive_entry_set_perm(entry, entry_permissions(archive_entry_perm(entry), umask));
    if (archive_entry_filetype(entry) == AE_IFDIR) archive_entry_unset_mtime(entry);
    return true;
}

std::expected<void, std::string> copy_data(archive* reader, archive* writer) {
    while (true) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (failed(status)) return std::unexpected(error_text(reader));
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            return std::unexpected(error_text(writer));
        }
    }
}

}  // namespace

std::expected<void, std::string> extract_tar_gz(int fd, const fs::path& folder) {
    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) throw Fatal("out of memory for the tar reader");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), WRITE_OPTIONS);

    if (archive_read_open_fd(reader.get(), fd, READ_BLOCK_SIZE) != ARCHIVE_OK) {
        return std::unexpected(error_text(reader.get()));
    }
    const mode_t umask = process_umask();
    while (true) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A damaged header (ARCHIVE_RETRY) fails the whole archive: skipping
        // it would install a component with a file silently missing.
        if (failed(status)) return std::unexpected(error_text(reader.get()));
        if (!confine_entry(entry, folder, umask)) continue;

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return std::unexpected(error_text(writer.get()));
        }
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return std::unexpected(error_text(writer.get()));
        }
    }
    // Folder permissions and times are applied here, after every entry.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return std::unexpected(error_text(writer.get()));
    return {};
}

}  // namespace vdk
