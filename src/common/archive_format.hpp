#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace vdk {

enum class ArchiveFormat { Zip, TarGz };

// The format named by the path's ending, compared in lower case (".ZIP" and
// ".TGZ" count), on its bytes: a path that is not valid UTF-8 is no exception.
std::optional<ArchiveFormat> archive_format_of(const std::filesystem::path& archive);

// The ending a download of this format is stored under: ".zip" or ".tar.gz".
std::string_view archive_extension(ArchiveFormat format);

}  // namespace vdk
