#include "installer/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "installer/entry_name.hpp"
#include "installer/write_behind.hpp"
#include "installer/zip/zip_archive.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t HOST_MS_DOS = 0;
constexpr std::uint8_t HOST_UNIX = 3;
constexpr std::uint32_t DOS_READ_ONLY = 0x01;
constexpr std::uint32_t DOS_FOLDER = 0x10;

// Fixed buffers: an entry is never held in memory whole, and buffers larger
// than a page or two buy fewer system calls for big files. A few of them let
// decompression run ahead of the writes.
constexpr std::size_t COPY_BUFFER_SIZE = 1 << 20;
constexpr std::size_t WRITE_BUFFERS = 3;

// The mode an entry records: Unix modes as they are, MS-DOS attributes as a
// plain file or folder, optionally read-only; other systems record none.
std::optional<mode_t> recorded_mode(const zip::EntryInfo& info) {
    if (info.external_attributes == 0) return std::nullopt;
    switch (info.version_made_by >> 8) {
        case HOST_UNIX:
            return static_cast<mode_t>(info.external_attributes >> 16);
        case HOST_MS_DOS: {
            mode_t mode = (info.external_attributes & DOS_FOLDER) ? (S_IFDIR | 0775) : (S_IFREG | 0664);
            if (info.external_attributes & DOS_READ_ONLY) mode &= ~0222;
            return mode;
        }
        default:
            return std::nullopt;
    }
}

// Creates the output file, truncating one an earlier entry of the same name
// wrote; that earlier file is finished first, as its writes may still be queued.
UniqueFd create_output(const fs::path& output, WriteBehind& writer) {
    constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::open(output.c_str(), flags | O_EXCL, 0666));
    if (file || errno != EEXIST) return file;
    (void)writer.finish();
    return UniqueFd(::open(output.c_str(), flags | O_TRUNC, 0666));
}

std::expected<void, std::string> extract_entry(zip::Archive& archive, std::size_t index, const fs::path& folder,
                                               WriteBehind& writer) {
    auto reader = archive.entry(index);
    if (!reader) return std::unexpected("ZIP entry error: " + reader.error());
    const zip::EntryInfo& info = reader->info();
    const fs::path output = folder / clean_zip_entry_name(info.name);

    std::error_code error;
    if (is_zip_folder_name(info.name)) {
        fs::create_directories(output, error);
        if (error) return std::unexpected("Cannot create dir: " + os_error_text(error));
        return {};
    }
    fs::create_directories(output.parent_path(), error);
    if (error) return std::unexpected("Cannot create parent dir: " + os_error_text(error));

    // The folder holds no links (symbolic-link entries become plain files), and
    // O_NOFOLLOW keeps it that way should one appear.
    UniqueFd file = create_output(output, writer);
    if (!file) return std::unexpected("Cannot create file: " + os_error_text(errno));
    writer.open(std::move(file));
    std::expected<void, std::string> copied;
    for (bool more = true; more && copied && !writer.failed();) {
        std::vector<unsigned char> buffer = writer.take_buffer();
        // The reader hands out what one decompression step gives; full
        // buffers keep writes and hand-overs few.
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const auto got = reader->read(std::span(buffer).subspan(filled));
            if (!got) copied = std::unexpected("Cannot extract file: " + got.error());
            if (!got || *got == 0) {
                more = false;
                break;
            }
            filled += *got;
        }
        writer.write(std::move(buffer), filled);
    }
    // Read, write and execute bits only: no set-id or sticky bits from a download.
    const auto mode = recorded_mode(info);
    writer.close(mode ? std::optional<mode_t>(*mode & 0777) : std::nullopt);
    return copied;
}

}  // namespace

std::expected<void, std::string> extract_zip(const fs::path& archive_path, const fs::path& folder) {
    auto archive = zip::Archive::open(archive_path);
    if (!archive) return std::unexpected("Cannot read ZIP: " + archive.error());
    WriteBehind writer(WRITE_BUFFERS, COPY_BUFFER_SIZE);
    std::expected<void, std::string> extracted;
    for (std::size_t index = 0; extracted && !writer.failed() && index < archive->entry_count(); ++index) {
        extracted = extract_entry(*archive, index, folder, writer);
    }
    // A failed write belongs to an entry before (or at) any other failure.
    if (auto written = writer.finish(); !written) return std::unexpected("Cannot extract file: " + written.error());
    return extracted;
}

}  // namespace vdk
