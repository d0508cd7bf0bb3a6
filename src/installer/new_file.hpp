#pragma once
// Every way of installing writes a file of the new release the same way:
// made relative to an open folder without following a link, filled, given
// its mode, and handed to the flush. A mode that cannot be set fails the
// file like a write that cannot be made. A mode its owner cannot read is
// held back until the flush has waited (see DiskFlush::mode_after_wait).
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vdk {

class DiskFlush;

struct NewFile {
    int folder = -1;              // AT_FDCWD with a path in `name` works too
    std::string name;             // relative to `folder`; its last part is never followed
    std::filesystem::path path;   // the file as `flush` learns it
    bool replace = false;         // an earlier file of the name is replaced; else it must not exist
    std::optional<std::size_t> order;  // its place among the files for the flush's error (see DiskFlush)
};

// Fills the open file; its own error is passed on as it is.
using FileFiller = std::function<std::expected<void, std::string>(int fd)>;
// The mode of the filled file (it may read the content, as the tar rule does).
using FileModeOf = std::function<mode_t(int fd)>;

// Writes `file`: "Cannot create file: <shown>: <cause>" when it cannot be
// made, the filler's error, or "Cannot set the mode of <shown>: <cause>".
// `flush`, when given, learns the file once it is whole.
std::expected<void, std::string> write_new_file(const NewFile& file, std::string_view shown, const FileFiller& fill,
                                                const FileModeOf& mode, DiskFlush* flush);

}  // namespace vdk
