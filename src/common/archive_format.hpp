#pragma once
#include <filesystem>
#include <optional>

namespace vdk {

enum class ArchiveFormat { Zip, TarGz };

// The format named by the path's ending, compared in lower case (".ZIP" and
// ".TGZ" count), on its bytes: a path that is not valid UTF-8 is no exception.
std::optional<ArchiveFormat> archive_format_of(const std::filesystem::path& archive);

}  // namespace vdk
