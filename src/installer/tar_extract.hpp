#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "common/byte_source.hpp"
#include "installer/archive_notes.hpp"

namespace vdk {

class DiskFlush;

// Unpacks the gzip-compressed tar read from `source` into `folder`, which must be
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
// A stream that decompresses to more than `tar_limit` bytes fails there.
//
// `writers_made`, when given, is called once every writer of the
// extraction exists: libarchive learns the process's umask by setting it to
// 0 and back, so a file another thread makes meanwhile gets no umask. A
// caller that makes files beside the extraction holds them back until then.
std::expected<ArchiveNotes, std::string> extract_tar_gz(
    ByteSource source, const std::filesystem::path& folder, DiskFlush& flush,
    std::uint64_t tar_limit = std::numeric_limits<std::uint64_t>::max(),
    const std::function<void()>& writers_made = {});

}  // namespace vdk
