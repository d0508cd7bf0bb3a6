#include "installer/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "common/disk_flush.hpp"
#include "common/process_umask.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/write_all.hpp"
#include "common/unique_fd.hpp"
#include "installer/entry_mode.hpp"
#include "installer/entry_name.hpp"
#include "installer/zip/recorded_mode.hpp"
#include "installer/zip/zip_archive.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// A fixed buffer: an entry is never held in memory whole, and a larger buffer
// than a page or two buys fewer system calls for big files.
constexpr std::size_t COPY_BUFFER_SIZE = 1 << 17;

std::expected<void, std::string> extract_entry(zip::Archive& archive, std::size_t index, const fs::path& folder,
                                               mode_t umask, ArchiveNotes& notes, DiskFlush& flush) {
    auto reader = archive.entry(index);
    if (!reader) return std::unexpected("ZIP entry error: " + reader.error());
    const zip::EntryInfo& info = reader->info();
    const fs::path output = folder / clean_zip_entry_name(info.name);
    // Messages name the entry as the archive does (names are valid UTF-8).
    const std::string shown = info.name.substr(0, info.name.find('\0'));
    const auto failure = [&](const char* prefix, const std::string& cause) {
        return std::unexpected(prefix + shown + ": " + cause);
    };

    if (shown.find('\\') != std::string::npos) ++notes.backslash_names;

    std::error_code error;
    if (zip::is_folder_entry(info)) {
        fs::create_directories(output, error);
        if (error) return failure("Cannot create dir: ", os_error_text(error));
        flush.folder_written(output);
        return {};
    }
    fs::create_directories(output.parent_path(), error);
    if (error) return failure("Cannot create parent dir: ", os_error_text(error));

    // The folder holds no links (symbolic-link entries become plain files), and
    // O_NOFOLLOW keeps it that way should one appear.
    const UniqueFd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return failure("Cannot create file: ", os_error_text(errno));
    if (auto copied = write_zip_entry(*reader, file.get(), shown); !copied) {
        return std::unexpected("Cannot extract file: " + copied.error());
    }
    const auto mode = zip::recorded_mode(info);
    if (mode && S_ISLNK(*mode)) ++notes.links_as_files;
    if (mode) ::fchmod(file.get(), entry_permissions(*mode, umask));
    flush.file_written(output);
    return {};
}

}  // namespace

// Errors of the reader already name the entry; write errors are given the
// entry's name here.
std::expected<void, std::string> write_zip_entry(zip::EntryReader& reader, int fd, const std::string& shown,
                                                 Sha256* digest) {
    std::array<unsigned char, COPY_BUFFER_SIZE> buffer;
    WriteBackSteps write_back(fd);
    while (true) {
        const auto got = reader.read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        if (digest) digest->update(buffer.data(), *got);
        if (auto written = write_all(fd, buffer.data(), *got); !written) {
            return std::unexpected(shown + ": " + written.error());
        }
        write_back.wrote(*got);
    }
}

std::expected<ArchiveNotes, std::string> extract_zip(const fs::path& archive_path, const fs::path& folder,
                                                     DiskFlush& flush) {
    auto archive = zip::Archive::open(archive_path);
    if (!archive) return std::unexpected("Cannot read ZIP: " + archive.error());
    ArchiveNotes notes;
    if (archive->directory_records() > archive->entry_count()) {
        notes.uncounted = UncountedEntries{archive->entry_count(), archive->directory_records()};
    }
    const mode_t umask = process_umask();
    for (std::size_t index = 0; index < archive->entry_count(); ++index) {
        if (auto extracted = extract_entry(*archive, index, folder, umask, notes, flush); !extracted) {
            return std::unexpected(extracted.error());
        }
    }
    return notes;
}

}  // namespace vdk
