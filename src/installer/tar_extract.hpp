#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "installer/archive_notes.hpp"

namespace vdk {

class DiskFlush;

// Unpacks the gzip-compressed tar read from `fd` into `folder`, which must be
// an empty folder named by its resolved path (no links on the way). Only
// regular files, folders, symbolic and hard links are created, with their
// permission bits (0777 at most, less the umask); links may point anywhere,
// but nothing is ever written through one. A regular file that starts like a
// program (ELF, Mach-O, "#!") gets mode 0755 as it is written, without a
// second pass over the tree. Entries with a ".." component, hard links leading out of
// the folder or to their own name, FIFOs, devices and sockets are skipped and
// named in the notes. The error names the entry where there is one and gives
// the reader's finding or the operating system's reason: "lib/x.so: No space
// left on device". Every file and folder written is recorded in `flush`.
std::expected<ArchiveNotes, std::string> extract_tar_gz(int fd, const std::filesystem::path& folder,
                                                        DiskFlush& flush);

}  // namespace vdk
