#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "installer/archive_notes.hpp"

namespace vdk {

class DiskFlush;

class Sha256;
namespace zip {
class EntryReader;
}

// Unpacks the ZIP archive into `folder` (an empty folder that holds no links):
// entries in central-directory order, names cleaned to stay inside, symbolic
// links written as ordinary files holding the link text, recorded Unix or
// MS-DOS modes applied (0777 at most, less the umask). The notes count those
// links and the names split at backslashes; the error is a complete message
// that names the entry. Every file and folder written is recorded in `flush`.
std::expected<ArchiveNotes, std::string> extract_zip(const std::filesystem::path& archive,
                                                     const std::filesystem::path& folder, DiskFlush& flush);

// Writes one entry's decoded bytes to `fd`, also into `digest` when given.
// `shown` names the entry in write errors. Error: "Cannot extract file: "
// and the reader's or the write's cause.
std::expected<void, std::string> write_zip_entry(zip::EntryReader& reader, int fd, const std::string& shown,
                                                 Sha256* digest = nullptr);

// The error of an entry the reader cannot open: "ZIP entry error: <cause>".
std::string zip_entry_error(const std::string& cause);

}  // namespace vdk
